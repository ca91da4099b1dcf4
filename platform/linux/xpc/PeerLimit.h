// How many peers the listeners of a process hold together, so that peers that connect and say
// nothing never take the descriptors the process needs for the clients that ask.
#pragma once

#include <cstddef>
#include <functional>
#include <list>

namespace vnp::xpc {

// The rule: past the limit, one peer goes for each that comes: the one that came first of those
// that never asked anything, else the one that asked least recently. A newcomer is never the one
// to go, and a peer that asks is kept before any that only holds its connection. Used on the I/O
// thread only.
class PeerLimit {
  struct Entry {
    std::function<void()> drop;
    std::list<Entry>* in = nullptr;
  };

 public:
  // At most this many, and at most half the process's descriptors: the rest are for what the
  // process opens besides its peers (surfaces, files, its own connections).
  static constexpr std::size_t kPeerLimit = 1024;

  // One peer's place; it leaves when destroyed.
  class Member {
   public:
    Member() = default;
    Member(Member&& other) noexcept;
    Member& operator=(Member&& other) noexcept;
    ~Member();
    // The peer asked something: it now goes last of all.
    void asked();

   private:
    friend class PeerLimit;
    Member(PeerLimit* limit, std::list<Entry>::iterator entry) : limit_(limit), entry_(entry) {}
    void leave();
    PeerLimit* limit_ = nullptr;
    std::list<Entry>::iterator entry_;
  };

  explicit PeerLimit(std::size_t limit) : limit_(limit) {}
  PeerLimit(const PeerLimit&) = delete;
  PeerLimit& operator=(const PeerLimit&) = delete;

  // The one every listener of this process shares.
  static PeerLimit& ofProcess();
  // kPeerLimit, or half the descriptor limit when that is lower.
  static std::size_t forDescriptorLimit(std::size_t descriptors);

  // A peer comes; when that puts the process past its limit, another is told to go: its `drop`
  // runs, once, before this returns, and it no longer counts.
  Member admit(std::function<void()> drop);

  std::size_t limit() const { return limit_; }
  std::size_t count() const { return silent_.size() + asked_.size(); }

 private:
  const std::size_t limit_;
  std::list<Entry> silent_;   // never asked, in the order they came
  std::list<Entry> asked_;    // least recently asked first
  std::list<Entry> leaving_;  // told to go, until their members leave
};

}  // namespace vnp::xpc
