/*
 * Checks the class registry, the bundle a class belongs to, and the casts and selector handling of
 * objects. GreetingClass is the registrable class and its newInstance makes the Greeting objects
 * that the cast and selector checks use. A registered name cannot be taken again, so each test
 * that registers a class uses a name of its own.
 */
#include <gtest/gtest.h>

#include "tests/support/Thrown.h"
#include "vnp/fnd/Bundle.h"
#include "vnp/objc/Exception.h"
#include "vnp/objc/Runtime.h"

namespace {

using vn::testing::thrown;
using vnp::objc::Class;
using vnp::objc::Object;

// A protocol and a class that conforms to it.
struct Greeter : Object {
  virtual std::string greeting() const = 0;
};

class Greeting final : public Greeter {
 public:
  std::string greeting() const override { return "hello"; }
  bool respondsToSelector(std::string_view selector) const override { return selector == "greeting"; }
};

class GreetingClass final : public Class {
 public:
  explicit GreetingClass(std::string name) : Class(std::move(name)) {}
  // Replaces the base behaviour: a plain Class gives no instance, as the conformance test checks.
  std::shared_ptr<Object> newInstance() override { return std::make_shared<Greeting>(); }
};

TEST(ClassRegistry, FindsRegisteredClassesByName) {
  auto cls = std::make_shared<GreetingClass>("VNTestGreeting");
  ASSERT_TRUE(vnp::objc::registerClass(cls));
  EXPECT_EQ(vnp::objc::lookUpClass("VNTestGreeting"), cls);
  // A registered name that is only the beginning of the one asked for is no match.
  EXPECT_FALSE(vnp::objc::lookUpClass("VNTestGreetingX"));
  EXPECT_FALSE(vnp::objc::lookUpClass(""));

  // The first class of a name stays.
  EXPECT_FALSE(vnp::objc::registerClass(std::make_shared<GreetingClass>("VNTestGreeting")));
  // Compares pointers, so it proves that the refused second class did not replace the first,
  // although both carry the same name.
  EXPECT_EQ(vnp::objc::lookUpClass("VNTestGreeting"), cls);
  EXPECT_FALSE(vnp::objc::registerClass(nullptr));

  const auto all = vnp::objc::registeredClasses();
  // Searches the list instead of comparing it whole, since other tests in the process may have
  // registered classes too.
  EXPECT_NE(std::find(all.begin(), all.end(), cls), all.end());
}

TEST(ClassRegistry, ClassesOfTheProgramBelongToTheMainBundle) {
  auto cls = std::make_shared<GreetingClass>("VNTestMainBundleClass");
  ASSERT_TRUE(vnp::objc::registerClass(cls));
  const auto bundle = vnp::fnd::Bundle::bundleForClass(*cls);
  EXPECT_EQ(bundle, vnp::fnd::Bundle::mainBundle());
  EXPECT_TRUE(bundle->isLoaded());
  ASSERT_TRUE(bundle->executablePath());
  // Ties the test to its binary: the executable must be called test_platform and lie directly in
  // the main bundle's path.
  EXPECT_EQ(vnp::fnd::Bundle::mainBundle()->bundlePath() + "/test_platform", *bundle->executablePath());
  // An unregistered class has no bundle of its own either.
  EXPECT_EQ(vnp::fnd::Bundle::bundleForClass(GreetingClass("VNTestUnregistered")), bundle);
}

TEST(ObjectRuntime, ConformanceAndSelectors) {
  std::shared_ptr<Object> object = std::make_shared<GreetingClass>("VNTestConformance")->newInstance();
  auto greeter = vnp::objc::as<Greeter>(object);
  ASSERT_TRUE(greeter);
  EXPECT_EQ(greeter->greeting(), "hello");
  // A cast to a type the object does not have gives null, and so does casting a null pointer on
  // the next line.
  EXPECT_FALSE(vnp::objc::as<Class>(object));
  EXPECT_FALSE(vnp::objc::as<Greeter>(std::shared_ptr<Object>()));
  EXPECT_TRUE(object->respondsToSelector("greeting"));
  EXPECT_FALSE(object->respondsToSelector("lookup:error:"));
  // The name comes from the object's own type, not from "VNTestConformance", the name given to the
  // class object that made it.
  EXPECT_EQ(object->className(), "Greeting");
  EXPECT_FALSE(std::make_shared<Class>("VNTestPlain")->newInstance());

  {
    auto exception = thrown<vnp::objc::Exception>([&] { object->doesNotRecognizeSelector("lookup:error:"); });
    EXPECT_EQ(exception.name(), "NSInvalidArgumentException");
    ASSERT_TRUE(exception.reason());
    // Only the beginning is compared because the address after 0x differs from run to run.
    EXPECT_TRUE(exception.reason()->starts_with("-[Greeting lookup:error:]: unrecognized selector sent to instance 0x"))
        << *exception.reason();
  }
}

}  // namespace
