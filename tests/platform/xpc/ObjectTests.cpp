/*
 * Exercises the value objects that messages are built from, in memory and without any connection.
 * Containers are filled through `set` and `append` and read back through typed getters, `entries`
 * and `at`, which shows how order, removal, missing values and wrong types come out. Further tests
 * compare whole trees with `equal`, derive a reply from a message's origin, and follow a pipe's
 * write end through a descriptor object's lifetime.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "vnp/xpc/Object.h"

namespace {

using namespace vnp::xpc;

TEST(XPCObjectTests, TypeNamesAreThePlatformNames) {
  const std::pair<ObjectRef, const char*> cases[] = {
      {Bool::create(true), "bool"},
      {Int64::create(-1), "int64"},
      {UInt64::create(1), "uint64"},
      {Double::create(0.5), "double"},
      {String::create("x"), "string"},
      {Data::create({}), "data"},
      {UUID::create({}), "uuid"},
      {Array::create(), "array"},
      {Dictionary::create(), "dictionary"},
      {Null::shared(), "null"},
      {Error::connectionInvalid(), "error"},
      {Endpoint::create("a"), "endpoint"},
  };
  for (const auto& [object, name] : cases) EXPECT_STREQ(object->typeName(), name);
  // These two are asked by type alone, so no connection or open descriptor is needed to check
  // their names.
  EXPECT_STREQ(typeName(Type::Connection), "connection");
  EXPECT_STREQ(typeName(Type::Fd), "fd");
}

TEST(XPCObjectTests, DictionaryKeepsInsertionOrderAndReplacesInPlace) {
  auto d = Dictionary::create();
  d->set("b", Int64::create(1));
  d->set("a", Int64::create(2));
  d->set("c", Int64::create(3));
  d->set("b", String::create("again"));
  // A null reference removes the key, while `Null::shared()` further down is a value like any
  // other and is stored.
  d->set("a", nullptr);
  ASSERT_EQ(d->count(), 2u);
  EXPECT_EQ(d->entries()[0].first, "b");
  EXPECT_EQ(d->getString("b"), "again");
  EXPECT_EQ(d->entries()[1].first, "c");
  EXPECT_EQ(d->getInt64("c"), 3);
  EXPECT_FALSE(d->contains("a"));
  EXPECT_EQ(d->getInt64("b"), std::nullopt);  // typed reads do not convert
  d->set("a", Null::shared());
  // A removed key that is set again goes to the end: it does not get back the place it had before
  // "c".
  EXPECT_EQ(d->entries()[2].first, "a");
  EXPECT_EQ(d->getString("c"), std::nullopt);
}

// Enough keys to grow the index several times, removals among them: every key still finds its own
// value, in insertion order.
TEST(XPCObjectTests, DictionaryFindsEveryKeyThroughGrowthAndRemovals) {
  auto d = Dictionary::create();
  constexpr int kKeys = 5000;
  for (int i = 0; i < kKeys; ++i) d->set("k" + std::to_string(i), Int64::create(i));
  for (int i = 0; i < kKeys; i += 3) d->set("k" + std::to_string(i), nullptr);
  for (int i = 1; i < kKeys; i += 3) d->set("k" + std::to_string(i), Int64::create(-i));
  std::vector<std::string> order;
  for (int i = 0; i < kKeys; ++i) {
    const std::string key = "k" + std::to_string(i);
    // After the three passes, keys divisible by 3 are gone, those with remainder 1 hold their
    // negated number and the others are untouched: k3 is missing, k4 holds -4, k5 holds 5.
    const std::optional<std::int64_t> expected =
        i % 3 == 0 ? std::nullopt : std::optional<std::int64_t>(i % 3 == 1 ? -i : i);
    ASSERT_EQ(d->getInt64(key), expected) << key;
    if (expected) order.push_back(key);
  }
  ASSERT_EQ(d->count(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(d->entries()[i].first, order[i]);
  // "k" begins every key in the table but was never set itself, so a match on a prefix would show
  // here.
  EXPECT_FALSE(d->contains("k"));
  EXPECT_FALSE(Dictionary::create()->contains("k0"));
}

TEST(XPCObjectTests, StringsAndKeysEndAtTheFirstNul) {
  using namespace std::string_literals;
  // The `s` suffix carries the NUL and what follows it into `create`; a plain literal converted to
  // a string would already end at "ab" and prove nothing.
  EXPECT_EQ(String::create("ab\0cd"s)->bytes(), "ab");
  EXPECT_EQ(String::create("\xff\xfe"s)->bytes(), "\xff\xfe"s);  // bytes kept, UTF-8 or not
  auto d = Dictionary::create();
  d->set("k\0tail"s, Bool::create(true));
  EXPECT_EQ(d->entries()[0].first, "k");
  // Both keys are cut to "k", so the lookup finds the value although the tails differ.
  EXPECT_EQ(d->getBool("k\0other"s), true);
}

TEST(XPCObjectTests, EqualityIsStructural) {
  auto tree = [](double d) {
    auto dict = Dictionary::create();
    auto list = Array::create();
    list->append(Double::create(d));
    list->append(Null::shared());
    dict->set("x", list);
    dict->set("y", UUID::create({1, 2}));
    return dict;
  };
  EXPECT_TRUE(equal(tree(1.5), tree(1.5)));
  EXPECT_FALSE(equal(tree(1.5), tree(2.5)));
  // NaN differs from itself, so two trees built alike are unequal once they hold one.
  EXPECT_FALSE(equal(tree(NAN), tree(NAN)));
  EXPECT_FALSE(equal(Int64::create(1), UInt64::create(1)));

  // Equality stops at the depth the wire allows instead of following any depth.
  auto nest = [](int levels) {
    // The result holds `levels` arrays inside the top one, so `nest(1)` is an array holding one
    // empty array.
    auto top = Array::create();
    auto inner = top;
    for (int i = 0; i < levels; ++i) {
      auto next = Array::create();
      inner->append(next);
      inner = next;
    }
    return top;
  };
  EXPECT_TRUE(equal(nest(kMaxDepth), nest(kMaxDepth)));
  EXPECT_FALSE(equal(nest(kMaxDepth + 1), nest(kMaxDepth + 1)));
}

TEST(XPCObjectTests, ArraysRefuseNullReferences) {
  EXPECT_THROW(Array::create()->append(nullptr), std::invalid_argument);
  auto a = Array::create();
  a->append(Int64::create(7));
  // Reading past the end gives null instead of throwing. As null references cannot be appended, a
  // null result cannot be mistaken for an element.
  EXPECT_EQ(a->at(1), nullptr);
}

TEST(XPCObjectTests, OnlyReceivedMessagesThatExpectAReplyGetOne) {
  EXPECT_EQ(Dictionary::createReply(Dictionary::create()), nullptr);
  EXPECT_EQ(Dictionary::createReply(Int64::create(1)), nullptr);
  auto message = Dictionary::create();
  // The origin is what makes a dictionary count as received. Its message ID, 9, becomes the
  // reply's `replyTo`, and the reply asks for no answer of its own.
  message->setOrigin({.messageID = 9, .expectsReply = true});
  auto reply = Dictionary::createReply(message);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->origin().replyTo, 9u);
  EXPECT_FALSE(reply->expectsReply());
}

TEST(XPCObjectTests, DescriptorObjectsOwnTheirDuplicate) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto fd = Fd::create(fds[1]);
  ASSERT_NE(fd, nullptr);
  ::close(fds[1]);
  int copy = fd->dup();
  ASSERT_GE(copy, 0);
  // Dropping the object closes its own descriptor; the write that follows shows that `copy` does
  // not depend on it.
  fd = nullptr;
  ASSERT_EQ(::write(copy, "z", 1), 1);
  char c = 0;
  ASSERT_EQ(::read(fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'z');
  ::close(copy);
  // The pipe reports its end only when no write end is left open. A descriptor leaked by the
  // object would make this read block instead of returning 0.
  EXPECT_EQ(::read(fds[0], &c, 1), 0);  // every write end is closed now
  ::close(fds[0]);
  EXPECT_EQ(Fd::create(-1), nullptr);
}

}  // namespace
