/*
 * Checks how a class found by name becomes an instance: the class allocates an object, an
 * initializer runs on it, and a failure at either step gives an ObjCRuntimeClassError that names
 * the class. WidgetClass plays the runtime class and hands out either a Widget or nullptr. One
 * such class is registered and then looked up, while the other is wrapped directly, without
 * registration, to test a failed allocation.
 */
#include <gtest/gtest.h>

#include "VnSimulatorControl/Frameworks/ObjCRuntimeClass.h"
#include "tests/support/Thrown.h"
#include "vnp/objc/Exception.h"
#include "vnp/objc/Runtime.h"

namespace {

using vn::testing::thrown;
using namespace vn;

class Widget : public vnp::objc::Object {};

class WidgetClass : public vnp::objc::Class {
 public:
  WidgetClass(std::string name, bool allocates) : Class(std::move(name)), allocates_(allocates) {}
  std::shared_ptr<vnp::objc::Object> newInstance() override {
    return allocates_ ? std::make_shared<Widget>() : nullptr;
  }

 private:
  bool allocates_;
};

using Initializer = std::function<std::shared_ptr<vnp::objc::Object>(const std::shared_ptr<Widget>&)>;

TEST(ObjCRuntimeClassTests, FindsLoadedClassesOnlyAndTypesInitializerFailures) {
  // An unknown name gives an empty optional and does not throw.
  EXPECT_FALSE(ObjCRuntimeClass::named("VnNoSuchClassAnywhere").has_value());
  vnp::objc::registerClass(std::make_shared<WidgetClass>("VnTestWidget", true));
  std::optional<ObjCRuntimeClass> widget = ObjCRuntimeClass::named("VnTestWidget");
  ASSERT_TRUE(widget.has_value());
  EXPECT_EQ(widget->name(), "VnTestWidget");

  auto made = widget->instantiate<Widget>(Initializer([](const std::shared_ptr<Widget>& w) { return w; }));
  EXPECT_NE(std::dynamic_pointer_cast<Widget>(made), nullptr);

  {
    auto error = thrown<ObjCRuntimeClassError>(
        [&] { widget->instantiate<Widget>(Initializer([](const std::shared_ptr<Widget>&) { return nullptr; })); });
    EXPECT_TRUE(std::holds_alternative<ObjCRuntimeClassError::InitializerReturnedNil>(error.value()));
    EXPECT_STREQ(error.what(), "The initializer of VnTestWidget returned nil");
  }
  {
    auto error = thrown<ObjCRuntimeClassError>([&] {
      // The return type is spelled out because a lambda that only throws would be deduced as
      // returning void, which does not fit Initializer.
      widget->instantiate<Widget>(Initializer([](const std::shared_ptr<Widget>&) -> std::shared_ptr<vnp::objc::Object> {
        throw vnp::objc::Exception("NSInternalInconsistencyException", "bad state");
      }));
    });
    EXPECT_TRUE(std::holds_alternative<ObjCRuntimeClassError::InitializerRaised>(error.value()));
    EXPECT_STREQ(error.what(), "The initializer of VnTestWidget raised: bad state");
  }

  // The initializer used with this class would succeed, so the error can only come from the
  // allocation.
  ObjCRuntimeClass empty(std::make_shared<WidgetClass>("VnTestEmpty", false));
  {
    auto error = thrown<ObjCRuntimeClassError>(
        [&] { empty.instantiate<Widget>(Initializer([](const std::shared_ptr<Widget>& w) { return w; })); });
    EXPECT_STREQ(error.what(), "An instance of VnTestEmpty could not be allocated");
  }
}

}  // namespace
