// How many peers the listeners of a process hold together, so that peers that connect and say
// nothing never take the descriptors the process needs for the clients that ask.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <optional>

#include "platform/linux/xpc/Socket.h"
#include "vnbase/threading/ThreadSafety.h"

namespace vnp::xpc {

// The rule: a peer keeps its place by what it does, never by who made it (a client can make as
// many processes as it likes). At the limit, a newcomer takes the place of the peer that came first
// of those that never asked anything, which is told to go; when every peer held has asked, the
// newcomer is refused. A peer that asked is never dropped to make room.
class PeerLimit {
  struct Entry {
    std::function<void()> drop;
    std::list<Entry>* in;  // the list that holds it
  };

 public:
  // At most this many, and at most half the process's descriptors: the rest are for what the
  // process opens besides its peers (surfaces, files, its own connections).
  static constexpr std::size_t kPeerLimit = 1024;

  // One peer's place; it leaves when destroyed, which happens on the I/O thread.
  class Member {
   public:
    Member() = default;
    Member(Member&& other) noexcept;
    Member& operator=(Member&& other) noexcept;
    ~Member();
    // The peer asked something: it keeps its place from now on.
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

  // A peer comes. When it would put the process past its limit, the first of the silent is told to
  // go (its `drop` runs, once, before this returns, and it no longer counts), or, none being
  // silent, the newcomer is refused: none.
  std::optional<Member> admit(std::function<void()> drop) VN_REQUIRES(seqpacket::ioThread);

  std::size_t limit() const { return limit_; }
  std::size_t count() const VN_REQUIRES(seqpacket::ioThread) { return silent_.size() + asked_.size(); }

 private:
  void asked(std::list<Entry>::iterator entry) VN_REQUIRES(seqpacket::ioThread);
  void leave(std::list<Entry>::iterator entry) VN_REQUIRES(seqpacket::ioThread);

  const std::size_t limit_;
  std::list<Entry> silent_ VN_GUARDED_BY(seqpacket::ioThread);   // never asked, in the order they came
  std::list<Entry> asked_ VN_GUARDED_BY(seqpacket::ioThread);    // asked at least once
  std::list<Entry> leaving_ VN_GUARDED_BY(seqpacket::ioThread);  // told to go, until their members leave
};

}  // namespace vnp::xpc
