/*
 * Checks delivery by name, removal by token and changes to the observer list while a post is
 * running. Observers append to a local vector that is read straight after post, so the tests
 * depend on delivery finishing before post returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vnp/fnd/NotificationCenter.h"

namespace {

using vnp::fnd::NotificationCenter;

TEST(NotificationCenter, DeliversOnThePostingThreadToTheNamesObservers) {
  NotificationCenter center;
  std::vector<std::string> seen;
  const auto token = center.addObserver("A", [&](const NotificationCenter::Notification& notification) {
    // The pointer form of any_cast gives null on a type mismatch instead of throwing, so the
    // string post takes the other branch.
    const int* number = std::any_cast<int>(&notification.object);
    seen.push_back(notification.name + ":" + (number ? std::to_string(*number) : "not a number"));
  });
  center.addObserver("B", [&](const auto&) { seen.push_back("B"); });
  center.post("A", 7);
  center.post("A", std::string("text"));
  EXPECT_EQ(seen, (std::vector<std::string>{"A:7", "A:not a number"}));
  center.removeObserver(token);
  // Removing a spent token again must do nothing, and must leave B's observer registered.
  center.removeObserver(token);
  center.post("A", 8);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(center.observerCount("B"), 1u);
}

TEST(NotificationCenter, ObserversMayRemoveThemselvesAndOthersDuringADelivery) {
  NotificationCenter center;
  std::vector<std::string> calls;
  // Declared ahead and captured by reference, because the lambda needs tokens assigned only after
  // it is created.
  NotificationCenter::Token first = 0, second = 0;
  first = center.addObserver("N", [&](const auto&) {
    calls.push_back("first");
    center.removeObserver(first);
    center.removeObserver(second);
  });
  second = center.addObserver("N", [&](const auto&) { calls.push_back("second"); });
  // Registered during the post: not called by it.
  center.addObserver("N", [&](const auto&) {
    calls.push_back("third");
    center.addObserver("N", [&](const auto&) { calls.push_back("late"); });
  });
  center.post("N");
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));
  // Left are "third" and the "late" observer it added.
  EXPECT_EQ(center.observerCount("N"), 2u);
}

}  // namespace
