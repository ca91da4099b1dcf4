/*
 * Keeps one connection attempt to a serving guest and sends requests over it, reconnecting when it
 * has been dropped. A request passes from exchange(), which decides on a retry, to roundTrip(),
 * which obtains the connection from connection() and drops it after a failure. The cached task is
 * paired with a generation, so a late failure cannot discard a newer connection. establish()
 * adopts a guest already serving on the shared path or spawns one, and stream() takes a separate
 * connection outside the cache.
 */
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgePersistentTransport.h"

#include <signal.h>
#include <sys/socket.h>

#include <filesystem>

#include "SimulatorIPC/IPCSocket.h"
#include "VnControlCore/Async/Perform.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Subprocess/SubprocessLaunch.h"
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "VnSimulatorControl/Simulator/Simulator.h"
#include "VnSimulatorControl/Simulator/SimulatorSubprocessLauncher.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeError.h"
#include "VnSimulatorControl/Vocabulary/WeakTargetError.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeGuest.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeSocket.h"
#include "vnp/fnd/UUID.h"

namespace vn {

namespace {

using Transport = SimulatorFrameworkBridgePersistentTransport;

// Gives the log line in spawn() a text for whatever was thrown, including values that are not
// exceptions.
std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& known) {
    return known.description();
  } catch (const std::exception& other) {
    return other.what();
  } catch (...) {
    return "unknown error";
  }
}

// Pulls guest results one at a time and passes them on as accessibility answers until the guest's
// stream ends or something throws.
Task<void> feedAnswers(BufferedStream<BridgeResult> results, BridgeAXRequest request,
                       BufferedStream<BridgeAXAnswer>::Continuation answers) {
  std::exception_ptr failure;
  try {
    while (std::optional<BridgeResult> result = co_await results.next()) {
      // An exception that leaves this step ends the loop, so later results are not read and the
      // consumer receives the failure at the end of its stream.
      answers.yield(AXBridgeReply::decoding(request, [&] { return accessibilityAnswer(*result); }));
    }
  } catch (const JSONDecodingError& error) {
    failure = std::make_exception_ptr(AXBridgeReply::unparseable(error, request));
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached on every path out of the loop; a null failure means the guest's stream ended normally.
  answers.finish(failure);
}

}  // namespace

Transport::SimulatorFrameworkBridgePersistentTransport(std::shared_ptr<BridgeConnector> connector)
    : connector_(std::move(connector)) {}

// shared_from_this() yields a base pointer, hence the cast. The transport must already be owned by
// a shared_ptr, otherwise the call throws.
Transport::Self Transport::self() {
  return std::static_pointer_cast<SimulatorFrameworkBridgePersistentTransport>(shared_from_this());
}

// The task receives a strong reference to the transport, which therefore stays alive until the
// request has ended even if the caller lets go of it.
Task<AXBridgeReply> Transport::send(BridgeAXRequest request) {
  return isolated(reply(self(), std::move(request), std::nullopt));
}

Task<AXBridgeReply> Transport::send(BridgeAXRequest request, double receiveTimeout) {
  return isolated(reply(self(), std::move(request), receiveTimeout));
}

// This public form adds the isolation; reply() calls the static overload directly, being already
// inside an isolated task.
Task<BridgeExchange> Transport::exchange(BridgeRequest request, std::optional<double> receiveTimeout) {
  return isolated(exchange(self(), std::move(request), receiveTimeout));
}

Task<BufferedStream<BridgeAXAnswer>> Transport::stream(BridgeAXRequest request) {
  // Not cached and not shared with exchanges: a stream holds its guest for as long as it lasts.
  const std::shared_ptr<SimulatorFrameworkBridgeConnection> connection = co_await connector_->streamConnection();
  BufferedStream<BridgeResult> results =
      connection->stream(BridgeRequest(request.command(), vnp::fnd::UUID().UUIDString()));
  BufferedStream<BridgeAXAnswer> answers;
  // The consumer gets its stream at once while this task fills it in the background.
  TaskHandle<void> feeding = vn::spawn(Strand(), feedAnswers(std::move(results), request, answers.continuation()));
  // The feeding task owns the result stream; cancelling it ends that stream, which shuts the
  // socket down and lets the private guest exit.
  answers.setOnTermination([feeding](auto) { feeding.cancel(); });
  co_return answers;
}

Task<AXBridgeReply> Transport::reply(Self self, BridgeAXRequest request, std::optional<double> receiveTimeout) {
  const BridgeRequest wrapped(request.command(), vnp::fnd::UUID().UUIDString());
  std::exception_ptr failure;
  try {
    const BridgeExchange exchanged = co_await exchange(self, wrapped, receiveTimeout);
    // accessibilityAnswer() runs after exchange() has returned, so a guest that answers with an
    // error is not asked a second time.
    co_return AXBridgeReply{accessibilityAnswer(exchanged.result), exchanged.frameBytes};
  } catch (const JSONDecodingError& error) {
    failure = std::make_exception_ptr(AXBridgeReply::unparseable(error, request));
  }
  std::rethrow_exception(failure);
}

// Makes at most two round trips. The first failure is stored and handled after the try block
// because co_await is not allowed inside a handler.
Task<BridgeExchange> Transport::exchange(Self self, BridgeRequest request, std::optional<double> receiveTimeout) {
  std::exception_ptr failure;
  try {
    co_return co_await roundTrip(self, request, receiveTimeout);
  } catch (const AXBridgeError& error) {
    // A request that outlived its window may still be running in the guest.
    if (std::holds_alternative<AXBridgeError::GuestNotAnswering>(error.value())) throw;
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  // Cancellation is tested before the retry rule, so a cancelled request is not sent again even
  // when its command may be retried.
  if (isCancellation(failure)) throwCancellation();
  if (!request.command().mayRetry()) std::rethrow_exception(failure);
  // The failed round trip dropped its connection, so this one uses a new attempt or one that
  // another request has started meanwhile. Its own failure goes to the caller as it is.
  co_return co_await roundTrip(self, request, receiveTimeout);
}

Task<BridgeExchange> Transport::roundTrip(Self self, BridgeRequest request, std::optional<double> receiveTimeout) {
  // Stands outside the try block: when no connection is obtained there is no generation to drop
  // here, and connection() deals with its own failed attempt.
  const HeldConnection held = co_await connection(self);
  std::exception_ptr failure;
  try {
    const Bytes reply = co_await held.connection->roundTrip(request.encoded(), receiveTimeout);
    const BridgeResponse response = BridgeResponse::decode(reply, request);
    // The shared guest serves one client at a time: leave it free for the others.
    if (request.command().kind() == BridgeCommand::Case::shutdown || !held.connection->mayBeHeldBetweenRoundTrips()) {
      self->drop(held.generation);
    }
    co_return BridgeExchange{response.result(), static_cast<std::int64_t>(reply.size())};
  } catch (...) {
    failure = std::current_exception();
  }
  // A reply that fails to decode also ends here, so the connection it came from is not reused.
  self->drop(held.generation);
  std::rethrow_exception(failure);
}

// Gives the cached connection, or the attempt still in progress, together with the generation that
// drop() needs later.
Task<Transport::HeldConnection> Transport::connection(Self self) {
  if (self->connectionTask_) {
    // Generation and task are copied before the wait, because another request may replace both
    // members while this one is suspended.
    const vnp::fnd::UUID generation = self->connectionGeneration_;
    const TaskHandle<std::shared_ptr<BridgeConnection>> task = *self->connectionTask_;
    std::shared_ptr<BridgeConnection> connection = co_await task.value();
    co_return HeldConnection{generation, std::move(connection)};
  }
  // No co_await stands between the check above and the storing of the task, so a second request
  // cannot slip in and start another attempt.
  const vnp::fnd::UUID generation;
  self->connectionGeneration_ = generation;
  // Every request waiting for the connection shares the one attempt; none of their
  // cancellations stops it.
  const TaskHandle<std::shared_ptr<BridgeConnection>> task = vn::spawn(Strand(), self->connector_->connection());
  self->connectionTask_ = task;
  std::exception_ptr failure;
  try {
    std::shared_ptr<BridgeConnection> connection = co_await task.value();
    co_return HeldConnection{generation, std::move(connection)};
  } catch (...) {
    failure = std::current_exception();
  }
  // A caller cancelled while the attempt goes on leaves it to the next request.
  if (task.isFinished()) self->drop(generation);
  std::rethrow_exception(failure);
}

// The comparison protects newer connections: if a request on generation A fails after the cache
// has moved to B, the call does nothing.
void Transport::drop(const vnp::fnd::UUID& generation) {
  if (connectionGeneration_ == generation) connectionTask_.reset();
}

// Builds the guest's command line. Path "/tmp/a" with exclusive scope and 60 seconds gives: serve
// /tmp/a --idle-timeout 60 --exit-on-disconnect 1. For the shared scope the last two words are
// left out, so the guest is not told to end when a client disconnects.
std::vector<std::string> Transport::serveArguments(const std::string& socketPath, BridgeServiceScope scope,
                                                   std::int64_t idleTimeoutSeconds) {
  std::vector<std::string> arguments{"serve", socketPath, "--idle-timeout", std::to_string(idleTimeoutSeconds)};
  if (scope == BridgeServiceScope::exclusive) {
    arguments.insert(arguments.end(), {"--exit-on-disconnect", "1"});
  }
  return arguments;
}

// Tests with one ping whether the guest behind a connected socket answers now. It takes the
// descriptor over, and hands it back only in the Adopted case.
Transport::RunningBridge Transport::probe(vnp::posix::Descriptor fileDescriptor) {
  const int socket = fileDescriptor.get();
  try {
    // The short window must be in place before the ping, or a guest occupied with another client
    // would hold the probe for the longer connect time-out.
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &pingWindow, sizeof pingWindow) != 0) {
      return RunningBridge{RunningBridge::Busy{}};
    }
    const BridgeRequest ping(BridgeCommand::ping(), vnp::fnd::UUID().UUIDString());
    SimulatorFrameworkBridgeConnection::writeFrame(socket, ping.encoded());
    const Bytes reply = SimulatorFrameworkBridgeConnection::readFrame(socket, nullptr, std::nullopt);
    if (BridgeResponse::decode(reply, ping).result().exitCode() != 0) return RunningBridge{RunningBridge::Busy{}};
    // Restores the standing window before adoption; otherwise later requests without a window of
    // their own would run under the short ping window.
    IPCSocket::setTimeout(socket, SimulatorFrameworkBridgeConnection::standingWindowSeconds);
  } catch (...) {
    // Whatever went wrong, the guest is in no state to serve us; the descriptor closes here.
    return RunningBridge{RunningBridge::Busy{}};
  }
  return RunningBridge{RunningBridge::Adopted{std::move(fileDescriptor)}};
}

Task<Transport::RunningBridge> Transport::runningBridge(std::string path, std::shared_ptr<const Clock> clock) {
  std::error_code ignored;
  // An error while checking the path counts as absent too, since exists() then returns false.
  if (!std::filesystem::exists(path, ignored)) co_return RunningBridge{RunningBridge::Absent{}};
  std::optional<vnp::posix::Descriptor> connected;
  // The file may outlast the guest that made it, so a path that accepts no connection is treated
  // like a missing one. No guest process is passed, as none was started here.
  try {
    connected = co_await SimulatorFrameworkBridgeConnection::connect(
        path, existingSocketConnectSeconds, std::nullopt, BridgeServiceScope::exclusive,
        SimulatorFrameworkBridgeConnection::attemptConnect, clock);
  } catch (...) {
    connected.reset();
  }
  if (!connected) co_return RunningBridge{RunningBridge::Absent{}};
  // probe() blocks in socket calls, so it runs on a queue of its own and not on the calling
  // strand.
  vnp::dispatch::DedicatedQueue probing("com.quorvel.VnSimulatorControl.frameworkbridge.probe");
  // The shared_ptr lets the lambda be copied while the descriptor itself is only moved.
  co_return co_await perform(Strand(probing), [descriptor = std::make_shared<vnp::posix::Descriptor>(
                                                   std::move(*connected))] { return probe(std::move(*descriptor)); });
}

// Opens a connection for the scope asked for. A shared request has three outcomes: adopt the guest
// that answers, spawn one on the shared path when none is there, or spawn a private one when the
// present guest is busy.
Task<std::shared_ptr<SimulatorFrameworkBridgeConnection>> Transport::establish(std::weak_ptr<Simulator> weakSimulator,
                                                                               BridgeServiceScope scope,
                                                                               BridgeGuestSettings settings) {
  // The strong reference is held from here on, so the simulator cannot disappear while a guest is
  // being probed or started.
  const std::shared_ptr<Simulator> simulator = weakSimulator.lock();
  if (!simulator) throw WeakTargetError::simulator();
  const std::optional<std::string> helperPath = frameworkBridgePath(*simulator);
  if (!helperPath) throw AXBridgeError(AXBridgeError::BridgeUnavailable{});
  const std::string& directory = settings.socketDirectory;
  IPCSocket::prepareDirectory(directory);

  const auto privateToThisHost = [](RunningSubprocess guest) {
    return BridgeGuestOwnership::privateToThisHost(std::move(guest));
  };
  if (scope == BridgeServiceScope::exclusive) {
    co_return co_await spawn(simulator, *helperPath, SimulatorFrameworkBridgeSocket::privatePath(directory),
                             BridgeServiceScope::exclusive, privateToThisHost, settings.clock);
  }
  const std::string sharedPath = SimulatorFrameworkBridgeSocket::sharedPath(directory, simulator->udid());
  RunningBridge found = co_await runningBridge(sharedPath, settings.clock);
  if (auto* adopted = std::get_if<RunningBridge::Adopted>(&found.value)) {
    simulator->logger()->log("Adopted the SimulatorFrameworkBridge guest already serving on " + sharedPath);
    // No process is recorded for an adopted guest, because this transport did not start it and has
    // no handle to watch or end it.
    co_return std::make_shared<SimulatorFrameworkBridgeConnection>(std::move(adopted->fileDescriptor),
                                                                   BridgeGuestOwnership::shared(std::nullopt));
  }
  if (std::holds_alternative<RunningBridge::Absent>(found.value)) {
    co_return co_await spawn(
        simulator, *helperPath, sharedPath, BridgeServiceScope::shared,
        [](RunningSubprocess guest) { return BridgeGuestOwnership::shared(std::move(guest)); }, settings.clock);
  }
  // What remains is Busy. The shared path is occupied, so the new guest gets its own path and the
  // exclusive scope, which makes it exit once this client disconnects.
  const std::string privatePath = SimulatorFrameworkBridgeSocket::privatePath(directory);
  simulator->logger()->log("The SimulatorFrameworkBridge guest on " + sharedPath +
                           " is serving another client; starting a private one on " + privatePath);
  co_return co_await spawn(simulator, *helperPath, privatePath, BridgeServiceScope::exclusive, privateToThisHost,
                           settings.clock);
}

// Starts a guest and waits until it accepts a connection. If that fails, the guest is terminated
// before the error is passed on.
Task<std::shared_ptr<SimulatorFrameworkBridgeConnection>> Transport::spawn(
    std::shared_ptr<Simulator> simulator, std::string helperPath, std::string socketPath, BridgeServiceScope scope,
    OwnershipOfStartedGuest ownership, std::shared_ptr<const Clock> clock) {
  Subprocess subprocess{helperPath, serveArguments(socketPath, scope, idleTimeoutSeconds)};
  // The environment is exactly empty, so the guest inherits no variables from this process through
  // it.
  subprocess.environment = Subprocess::Environment::exact({});
  const RunningSubprocess guest = co_await launch(
      std::move(subprocess), std::make_shared<SimulatorSubprocessLauncher>(simulator),
      Subprocess::Output<>::nullDevice(), Subprocess::Output<>::nullDevice(), Subprocess::Input::closed(), nullptr);
  // Stored because terminate() below must be awaited, which a handler does not permit.
  std::exception_ptr failure;
  try {
    // Passing the guest lets the wait end early when the process has died, instead of running to
    // its full time limit.
    vnp::posix::Descriptor connected =
        co_await SimulatorFrameworkBridgeConnection::connect(socketPath, spawnedGuestConnectSeconds, guest, scope,
                                                             SimulatorFrameworkBridgeConnection::attemptConnect, clock);
    // The ownership function wraps the process as private or shared, which later decides whether
    // the connection may be held between round trips.
    co_return std::make_shared<SimulatorFrameworkBridgeConnection>(std::move(connected), ownership(guest));
  } catch (...) {
    failure = std::current_exception();
  }
  // A guest nobody can reach would otherwise idle for minutes holding its socket path.
  try {
    co_await guest.terminate(SIGTERM, abandonedGuestGraceSeconds);
  } catch (...) {
    // Its end could not be observed; the connect failure is still the one to report.
  }
  // Logged after the termination attempt, with the connect failure as the reason; the same
  // exception is then rethrown unchanged.
  simulator->logger()->log("Could not reach the SimulatorFrameworkBridge guest just spawned on " + socketPath + ": " +
                           describe(failure));
  std::rethrow_exception(failure);
}

}  // namespace vn
