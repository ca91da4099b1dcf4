/*
 * Runs the guest's socket loop: serve binds the path, accepts one connection at a time, checks the
 * peer's user and reads frames until the connection or the process ends. A frame goes either to
 * answerFrame, which yields at most one reply, or to streamSettings, which keeps the connection
 * and sends a reply per settings snapshot. Both kinds of reply pass through one ReplyBudget, so
 * the closeAfterReplies count runs across connections. SIGTERM is blocked first and let in only by
 * ppoll, which is why the polls take the mask that blockTermination returns.
 */
#include "standin/guest/GuestServe.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "SimulatorIPC/IPCListener.h"
#include "SimulatorIPC/IPCSocket.h"
#include "VnControlCore/Errors/Error.h"
#include "standin/guest/GuestJournal.h"
#include "standin/guest/GuestRpc.h"
#include "standin/guest/SettingsSubscription.h"
#include "vnp/posix/Socket.h"

namespace vnsim::guest {

namespace {

using Clock = std::chrono::steady_clock;

// Set by the handler and never cleared, so once SIGTERM has come every later waitReadable returns
// terminated at once.
volatile sig_atomic_t terminationRequested = 0;

void requestTermination(int) { terminationRequested = 1; }

// SIGTERM stays blocked except inside the waits, so it is seen there and never mid-request.
sigset_t blockTermination() {
  struct sigaction action {};
  action.sa_handler = requestTermination;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &blocked, &previous);
  // The wait mask is the earlier mask less SIGTERM, so the polls admit it even if the process was
  // started with it blocked, and other signals keep their state.
  sigdelset(&previous, SIGTERM);
  return previous;
}

// ready also covers a hang-up or an error on the descriptor, and terminated also covers a ppoll
// that fails for a reason other than a signal.
enum class Wait { ready, idle, terminated };

// Waits for the descriptor to become readable until the idle deadline.
Wait waitReadable(int fileDescriptor, Clock::time_point idleDeadline, const sigset_t& waitMask) {
  for (;;) {
    // No signal can slip in between this test and the wait: SIGTERM is still blocked here, and
    // ppoll swaps the mask and starts waiting in one step.
    if (terminationRequested) return Wait::terminated;
    // The time left is worked out again on each pass from the fixed deadline, so interrupted waits
    // do not lengthen the idle time.
    const auto left = idleDeadline - Clock::now();
    if (left <= Clock::duration::zero()) return Wait::idle;
    // ppoll wants the nanoseconds below one whole second, so 2.5 s left becomes 2 s and 500000000
    // ns.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{
        static_cast<time_t>(whole.count()),
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - whole).count())};
    pollfd entry{fileDescriptor, POLLIN, 0};
    const int ready = ::ppoll(&entry, 1, &timeout, &waitMask);
    if (ready > 0) return Wait::ready;
    // A time-out or EINTR goes round again, and the tests at the top decide whether it was the
    // deadline or SIGTERM.
    if (ready < 0 && errno != EINTR) return Wait::terminated;
  }
}

// Counts reply frames against the closeAfterReplies fault.
class ReplyBudget {
 public:
  explicit ReplyBudget(std::optional<GuestFaults::CloseAfterReplies> limit) : limit_(limit) {}

  // Writes the frame; false once the fault says the guest ends here (the frame is out, and with
  // midFrame half of the next one's length too).
  bool send(int fileDescriptor, vn::ByteView frame) {
    vn::IPCSocket::writeFrame(fileDescriptor, frame);
    // With replies = 2 the first frame makes sent_ 1 and returns true; the second makes it 2,
    // which is not below 2, and returns false. Without a limit nothing is counted.
    if (!limit_ || ++sent_ < limit_->replies) return true;
    if (limit_->midFrame) {
      const std::uint8_t half[2] = {0, 0};
      // The result is dropped because the guest ends whether or not the peer takes these bytes.
      [[maybe_unused]] auto written = vnp::posix::sendWithoutSignal(fileDescriptor, half, sizeof half);
    }
    return false;
  }

 private:
  std::optional<GuestFaults::CloseAfterReplies> limit_;
  std::int64_t sent_ = 0;
};

// The kind is tested first because get<7>() is dereferenced, which is valid only for an
// accessibility command.
bool isSettingsStream(const vn::BridgeRequest& request) {
  return request.command().kind() == vn::BridgeCommand::Case::accessibility &&
         request.command().get<7>()->kind() == vn::BridgeAXRequest::Case::deviceSettingChanges;
}

// The answer has one main setting, so reduce-motion fills `enabled` and the rest go to
// otherSettings by name. at() relies on reduce-motion being present, which snapshotOf ensures by
// refusing incomplete sets.
vn::BridgeResult snapshotResult(const SettingsSubscription::Snapshot& snapshot) {
  vn::BridgeAXSettingSnapshot answer;
  answer.setting = "state-settings";
  answer.enabled = snapshot.at("reduce-motion");
  for (const auto& [name, enabled] : snapshot) {
    if (name == "reduce-motion") continue;
    answer.otherSettings.emplace(name, vn::BridgeAXOutcome<vn::BridgeAXSettingResponse>::success({enabled}));
  }
  return vn::BridgeResult(0, std::nullopt,
                          {vn::BridgeAnswer::accessibility(vn::BridgeAXAnswer::settingSnapshot(std::move(answer)))});
}

// closed ends only the connection and serve may accept another; guestEnds and terminated end serve
// itself.
enum class StreamEnd { closed, guestEnds, terminated };

// One snapshot at once and one per change, until the peer closes (a stream is never idle).
StreamEnd streamSettings(int fileDescriptor, const vn::BridgeRequest& request, const GuestFaults& faults,
                         ReplyBudget& budget, const sigset_t& waitMask) {
  // Stream replies are shaped by the faults and counted like ordinary ones; false means the budget
  // is used up and the caller must return guestEnds.
  auto replyWith = [&](vn::BridgeResult result) {
    const Reply answer = reply(request, std::move(result), faults);
    return budget.send(fileDescriptor,
                       vn::ByteView(reinterpret_cast<const std::uint8_t*>(answer.text.data()), answer.text.size()));
  };
  // Both dereferences rest on isSettingsStream having accepted the request, so call this function
  // only after that check.
  const std::string& setting = *request.command().get<7>()->get<6>();
  if (setting != "state-settings") {
    return replyWith(vn::BridgeResult(1, "Unknown watched setting '" + setting + "'", {})) ? StreamEnd::closed
                                                                                           : StreamEnd::guestEnds;
  }
  std::string reason;
  // This may block while the runtime answers; the peer's close is noticed only at the ppoll below.
  const auto subscription = SettingsSubscription::open(reason);
  if (!subscription) return replyWith(vn::BridgeResult(1, reason, {})) ? StreamEnd::closed : StreamEnd::guestEnds;
  for (;;) {
    // The first pass finds the snapshot that open queued itself, which is how the peer gets one
    // without any change.
    for (const auto& snapshot : subscription->take()) {
      if (!replyWith(snapshotResult(snapshot))) return StreamEnd::guestEnds;
    }
    // Asked after the queue is sent, so snapshots taken in this pass still go out when the runtime
    // has already gone.
    if (subscription->ended()) return StreamEnd::closed;
    pollfd entries[2] = {{fileDescriptor, POLLIN, 0}, {subscription->readyDescriptor(), POLLIN, 0}};
    const int ready = ::ppoll(entries, 2, nullptr, &waitMask);
    // Tested before the poll result, so SIGTERM wins over a peer or a change that is ready too.
    // Any other EINTR falls through and goes round again.
    if (terminationRequested) return StreamEnd::terminated;
    if (ready < 0 && errno != EINTR) return StreamEnd::closed;
    // Anything from the peer during a stream, its close included, ends the stream.
    if (ready > 0 && entries[0].revents != 0) return StreamEnd::closed;
  }
}

// Serves the journal only. Every failure is caught so that a frame that does not decode is still
// journalled and reaches answerFrame.
std::string commandName(vn::ByteView frame) {
  try {
    const auto request = vn::BridgeRequest::decode(frame);
    return std::string(vn::BridgeCommand::jsonCases[request.command().index()].name);
  } catch (...) {
    return "undecodable";
  }
}

}  // namespace

std::optional<ServeOptions> ServeOptions::parse(const std::vector<std::string>& arguments, std::string& reason) {
  if (arguments.size() < 2 || arguments[0] != "serve") {
    reason = "usage: vnsim-guest serve <path> --idle-timeout N [--exit-on-disconnect 1]";
    return std::nullopt;
  }
  ServeOptions options;
  options.path = arguments[1];
  bool idleGiven = false;
  // Options come as name and value pairs, so the index moves by two; a repeated option takes its
  // last value.
  for (std::size_t index = 2; index < arguments.size(); index += 2) {
    if (index + 1 >= arguments.size()) {
      reason = "the option " + arguments[index] + " needs a value";
      return std::nullopt;
    }
    const std::string& value = arguments[index + 1];
    if (arguments[index] == "--idle-timeout") {
      // stoll stops at the first character that is not a digit: "30s" gives 30 with used = 2
      // against a length of 3, and is refused. "abc" throws, which leaves used at 0 against 3.
      std::size_t used = 0;
      try {
        options.idleTimeoutSeconds = std::stoll(value, &used);
      } catch (...) {
        used = 0;
      }
      if (used != value.size() || options.idleTimeoutSeconds < 1) {
        reason = "the idle time-out must be a positive whole number of seconds, not '" + value + "'";
        return std::nullopt;
      }
      idleGiven = true;
    } else if (arguments[index] == "--exit-on-disconnect" && (value == "0" || value == "1")) {
      options.exitOnDisconnect = value == "1";
    } else {
      // A known option with a bad value, such as `--exit-on-disconnect yes`, ends here too.
      reason = "unknown option " + arguments[index] + " " + value;
      return std::nullopt;
    }
  }
  if (!idleGiven) {
    reason = "serve needs --idle-timeout";
    return std::nullopt;
  }
  return options;
}

ServeAnswer answerFrame(vn::ByteView frame, const GuestFaults& faults) {
  vn::BridgeRequest request;
  try {
    request = vn::BridgeRequest::decode(frame);
  } catch (const std::exception& error) {
    // A reply must carry the request's id, so the id alone is read from the frame that failed;
    // with it the peer gets code 2 and the reason, without it no reply.
    const std::optional<std::string> id = vn::BridgeRequest::identity(frame);
    if (!id) return ServeAnswer{};
    const auto* known = dynamic_cast<const vn::Error*>(&error);
    const std::string text = known ? known->description() : error.what();
    return ServeAnswer{vn::BridgeResponse(*id, vn::BridgeResult(2, text, {})).encoded(), false};
  }
  if (request.command().kind() == vn::BridgeCommand::Case::shutdown) {
    // Built without the faults, so they do not shape this reply, though it still counts against
    // the reply budget.
    return ServeAnswer{vn::BridgeResponse(request, vn::BridgeResult(0, std::nullopt, {})).encoded(), true};
  }
  // Either ping fault bypasses the ordinary handling: a delay of 500 with no exit code sleeps half
  // a second and replies with code 0.
  if (request.command().kind() == vn::BridgeCommand::Case::ping && (faults.pingDelayMs || faults.pingExitCode)) {
    if (faults.pingDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(*faults.pingDelayMs));
    const Reply answer = reply(request, vn::BridgeResult(faults.pingExitCode.value_or(0), std::nullopt, {}), faults);
    return ServeAnswer{vn::Bytes(answer.text.begin(), answer.text.end()), false};
  }
  const Reply answer = reply(request, faults);
  return ServeAnswer{vn::Bytes(answer.text.begin(), answer.text.end()), false};
}

int serve(const ServeOptions& options, const GuestFaults& faults) {
  const sigset_t waitMask = blockTermination();
  if (faults.bindDelayMs) {
    // The process id is written before the sleep so that the process can be found while it hangs.
    // A SIGTERM sent meanwhile stays pending, as it is blocked here.
    std::ofstream(".vnsim/guest-hanging.pid") << ::getpid() << "\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(*faults.bindDelayMs));
  }
  if (faults.exitBeforeBind) {
    journalServe("ended", "exitBeforeBind");
    // blockTermination has caught and blocked SIGTERM, so the default action is restored and all
    // signals unblocked before raising; otherwise that signal would not end the process.
    if (faults.exitBeforeBind->signal) {
      ::signal(*faults.exitBeforeBind->signal, SIG_DFL);
      sigset_t all;
      sigfillset(&all);
      ::sigprocmask(SIG_UNBLOCK, &all, nullptr);
      ::raise(*faults.exitBeforeBind->signal);
    }
    return faults.exitBeforeBind->exitCode;
  }
  std::shared_ptr<vn::IPCListener> listener;
  try {
    listener = vn::IPCListener::bind(options.path, 8);
  } catch (const vn::Error& error) {
    journalServe("ended", "could not listen: " + error.description());
    std::fprintf(stderr, "vnsim-guest: could not listen on %s: %s\n", options.path.c_str(),
                 error.description().c_str());
    return 1;
  }
  if (!listener) {
    journalServe("ended", "another guest serves " + options.path);
    return 0;
  }
  ReplyBudget budget(faults.closeAfterReplies);
  const auto idle = std::chrono::seconds(options.idleTimeoutSeconds);
  auto idleDeadline = Clock::now() + idle;
  for (;;) {
    const Wait waited = waitReadable(listener->fileDescriptor(), idleDeadline, waitMask);
    if (waited != Wait::ready) {
      journalServe("ended", waited == Wait::idle ? "idle" : "terminated");
      return 0;
    }
    vnp::posix::Descriptor connection(::accept4(listener->fileDescriptor(), nullptr, nullptr, SOCK_CLOEXEC));
    // A failed accept goes back to waiting with the deadline unchanged.
    if (!connection) continue;
    // Any process of the user may talk to the guest; nobody else.
    const std::optional<uid_t> peer = vn::IPCSocket::peerUserID(connection.get());
    if (!peer || *peer != ::getuid()) {
      // The idle deadline is not moved for a refused peer, so such connections cannot keep the
      // guest alive.
      journalServe("refused", peer ? std::to_string(*peer) : "unknown user");
      continue;
    }
    journalServe("accepted", "");
    // A frame begun must arrive whole within this; a silent peer is left to the idle time-out.
    vn::IPCSocket::setTimeout(connection.get(), 30);
    idleDeadline = Clock::now() + idle;
    for (;;) {
      const Wait request = waitReadable(connection.get(), idleDeadline, waitMask);
      if (request != Wait::ready) {
        journalServe("ended", request == Wait::idle ? "idle" : "terminated");
        return 0;
      }
      std::uint8_t byte = 0;
      // Peeking leaves the byte for readFrame. A result of 0 is the peer's close between frames,
      // and an error is treated the same way.
      if (::recv(connection.get(), &byte, 1, MSG_PEEK) <= 0) break;
      ServeAnswer answer;
      bool guestEnds = false;
      std::optional<StreamEnd> streamed;
      try {
        const vn::Bytes frame = vn::IPCSocket::readFrame(connection.get());
        journalServe("request", commandName(frame));
        if (faults.hangMs) std::this_thread::sleep_for(std::chrono::milliseconds(*faults.hangMs));
        std::optional<vn::BridgeRequest> stream;
        try {
          // The frame is decoded here only to choose the path; answerFrame decodes it again for an
          // ordinary request.
          if (auto request = vn::BridgeRequest::decode(frame); isSettingsStream(request)) stream = std::move(request);
        } catch (...) {
          // answerFrame answers what does not decode.
        }
        if (stream) {
          streamed = streamSettings(connection.get(), *stream, faults, budget, waitMask);
        } else {
          answer = answerFrame(frame, faults);
          if (answer.reply) guestEnds = !budget.send(connection.get(), *answer.reply);
        }
      } catch (const std::exception&) {
        // A frame that breaks off or a reply that cannot be written costs the connection, not the
        // guest.
        break;
      }
      if (guestEnds || streamed == StreamEnd::guestEnds) {
        journalServe("ended", "closeAfterReplies");
        return 0;
      }
      if (streamed == StreamEnd::terminated) {
        journalServe("ended", "terminated");
        return 0;
      }
      // Of the stream ends only closed is left here, so a finished stream and a frame without a
      // reply both drop the connection.
      if (streamed || !answer.reply) break;
      if (answer.shutdown) {
        journalServe("ended", "shutdown");
        return 0;
      }
      // Restarted after the reply, so the time spent on a request does not count as idle.
      idleDeadline = Clock::now() + idle;
    }
    // Refused peers never get here, so only an accepted connection's end can stop the guest.
    if (options.exitOnDisconnect) {
      journalServe("ended", "disconnected");
      return 0;
    }
    idleDeadline = Clock::now() + idle;
  }
}

}  // namespace vnsim::guest
