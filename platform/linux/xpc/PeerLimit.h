// How many peers the listeners of a process hold together, so that peers that connect and say
// nothing never take the descriptors the process needs for the clients that ask, and one client
// process that opens many connections never takes another's few.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <set>
#include <unordered_map>

namespace vnp::xpc {

// The rule: past the limit, one peer goes for each that comes, from the client process that holds
// the most peers, the newcomer counted with its own: of its peers, the one that came first of those
// that never asked anything, else the one that asked least recently. Between processes that hold
// as many, the peer goes that would go first were they one. A newcomer is never the one to go, and
// a peer that asks is kept before any of its process's that only holds its connection. Used on
// the I/O thread only.
class PeerLimit {
  struct Client;
  struct Entry {
    std::function<void()> drop;
    Client* client;        // null once told to go
    std::list<Entry>* in;  // the list that holds it
    std::uint64_t since;   // when it came, or last asked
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
    // The peer asked something: it now goes last of its process's.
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

  // A peer of the client process `client` (as the kernel saw it connect) comes; when that puts the
  // process past its limit, another is told to go: its `drop` runs, once, before this returns, and
  // it no longer counts.
  Member admit(pid_t client, std::function<void()> drop);

  std::size_t limit() const { return limit_; }
  std::size_t count() const { return count_; }

 private:
  // Where a client process stands in the order its peers go in: the most peers first; between
  // those that hold as many, the one whose next to go never asked, then the one whose next came or
  // asked first.
  struct Rank {
    std::size_t peers;
    bool asked;  // its next to go is the first of its asked, else of its silent
    std::uint64_t since;
    Client* client;
    bool operator<(const Rank& other) const;
  };

  struct Client {
    explicit Client(pid_t pid) : pid(pid) {}
    const pid_t pid;
    std::list<Entry> silent;                       // never asked, in the order they came
    std::list<Entry> asked;                        // least recently asked first
    std::optional<std::set<Rank>::iterator> rank;  // none while none of its peers may go
    std::size_t peers() const { return silent.size() + asked.size(); }
  };

  // A client's rank is taken out before its peers change and put back after; the newcomer, while
  // it arrives, counts but is not one to go.
  void unrank(Client& client);
  void rank(Client& client, const Entry* arriving = nullptr);
  // Once a peer left: a client that holds none is forgotten.
  void rankOrForget(Client& client);
  // The chosen client's next to go no longer counts; gives its drop to run.
  std::function<void()> takeOut(Rank chosen);
  void asked(std::list<Entry>::iterator entry);
  void leave(std::list<Entry>::iterator entry);

  const std::size_t limit_;
  std::size_t count_ = 0;
  std::uint64_t clock_ = 0;  // ticks at each peer that comes or asks
  std::unordered_map<pid_t, Client> clients_;
  std::set<Rank> order_;      // of every client that holds a peer
  std::list<Entry> leaving_;  // told to go, until their members leave
};

}  // namespace vnp::xpc
