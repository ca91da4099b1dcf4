// Another user on the same machine against a device's services: abstract socket names are open
// to every user, so the stand-in must neither trust a server of another user nor let one deny a
// boot by taking the names first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/xpc/Socket.h"
#include "platform/linux/xpc/Wire.h"
#include "standin/common/ControlProtocol.h"
#include "standin/common/ServiceAddress.h"
#include "tests/support/DeviceSetFixture.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/xpc/Connection.h"

namespace {

using vn::testing::DeviceSetFixture;
using vnp::posix::Descriptor;
namespace wire = vnp::xpc::wire;

constexpr uid_t kForeignUser = 65534;

Descriptor bindAbstract(const std::string& name) {
  Descriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (!socket || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(socket.get(), 8) != 0) {
    return Descriptor();
  }
  return socket;
}

// A process of another user that holds the names and answers every request with an empty reply,
// which a client that trusted it would take as success.
class Impostor {
 public:
  explicit Impostor(const std::vector<std::string>& names) {
    int ready[2];
    EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    Descriptor readyRead(ready[0]), readyWrite(ready[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::setresgid(kForeignUser, kForeignUser, kForeignUser) != 0 ||
          ::setresuid(kForeignUser, kForeignUser, kForeignUser) != 0) {
        ::_exit(10);
      }
      std::vector<Descriptor> listeners;
      for (const auto& name : names) {
        listeners.push_back(bindAbstract(name));
        if (!listeners.back()) ::_exit(11);
      }
      (void)!::write(readyWrite.get(), "R", 1);
      serve(listeners);
    }
    readyWrite.reset();
    char byte = 0;
    EXPECT_EQ(::read(readyRead.get(), &byte, 1), 1) << "the impostor could not take the names";
  }
  ~Impostor() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  [[noreturn]] static void serve(const std::vector<Descriptor>& listeners) {
    std::vector<pollfd> ready;
    for (const auto& listener : listeners) ready.push_back({listener.get(), POLLIN, 0});
    for (;;) {
      if (::poll(ready.data(), ready.size(), -1) <= 0) continue;
      for (const auto& entry : ready) {
        if (!(entry.revents & POLLIN)) continue;
        Descriptor peer(::accept(entry.fd, nullptr, nullptr));
        std::vector<std::uint8_t> buffer(wire::kMaxMessageSize);
        const ssize_t count = ::recv(peer.get(), buffer.data(), buffer.size(), 0);
        if (count <= 0) continue;
        try {
          const auto request = wire::decode({buffer.data(), static_cast<std::size_t>(count)}, {});
          const auto forged = wire::encode({.id = 7, .replyTo = request.header.id, .flags = wire::kIsReply},
                                           vnp::xpc::Dictionary::create().get());
          (void)!::send(peer.get(), forged.bytes.data(), forged.bytes.size(), MSG_NOSIGNAL);
        } catch (const wire::WireError&) {
        }
        char byte;
        (void)!::recv(peer.get(), &byte, 1, 0);  // held until the client hangs up
      }
    }
  }

  pid_t pid_ = -1;
};

class ForeignUserTests : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  }
};

TEST_F(ForeignUserTests, AnImpostorCanNeitherAnswerForADeviceNorDenyItsBoot) {
  DeviceSetFixture set;
  const std::string udid = set.create("phone");
  const std::string directory = set.path() + "/" + udid;
  auto names = [&] {
    return std::vector<std::string>{vnsim::serviceAddress(directory, udid, vnsim::control::kControlService),
                                    vnsim::serviceAddress(directory, udid, vnsim::control::kTestControlService)};
  };
  // The names of a past boot, as anyone could read them in /proc/net/unix, and the names of a
  // device never booted: taken while the device is shut down.
  std::vector<std::string> squatted = names();
  set.boot(udid);
  for (const auto& name : names()) squatted.push_back(name);
  ASSERT_EQ(DeviceSetFixture::vnsim({"shutdown", set.path(), udid}).status, 0);
  Impostor impostor(squatted);

  // No runtime of the device's holds its folder, so nothing that answers at its names is asked.
  auto refused = DeviceSetFixture::vnsim({"ctl", set.path(), udid, "service", "x", "normal"});
  EXPECT_NE(refused.status, 0) << "a forged reply was taken for the device's";
  EXPECT_NE(refused.errorOutput.find("is not booted"), std::string::npos) << refused.errorOutput;

  set.boot(udid);
  EXPECT_EQ(set.listedState(udid), "Booted");
  auto served = DeviceSetFixture::vnsim({"ctl", set.path(), udid, "service", "x", "normal"});
  EXPECT_EQ(served.status, 0) << served.errorOutput;
}

// A booted device's services listen in a folder only the device's user may enter: the kernel
// refuses another user's connection before the runtime spends anything on it.
TEST_F(ForeignUserTests, AnotherUserCannotReachABootedDevicesServices) {
  DeviceSetFixture set;
  const std::string udid = set.create("phone");
  set.boot(udid);
  const std::string directory = set.path() + "/" + udid;
  for (const char* service : {vnsim::control::kControlService, "coredevice/remote.hid.digitizer"}) {
    SCOPED_TRACE(service);
    const std::string address = vnsim::serviceAddress(directory, udid, service);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setresgid(kForeignUser, kForeignUser, kForeignUser) != 0 ||
          ::setresuid(kForeignUser, kForeignUser, kForeignUser) != 0) {
        ::_exit(10);
      }
      const int socket = vnp::xpc::seqpacket::connectTo(address);
      ::_exit(socket < 0 && errno == EACCES ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another user reached " << address;
  }
  auto served = DeviceSetFixture::vnsim({"ctl", set.path(), udid, "service", "x", "normal"});
  EXPECT_EQ(served.status, 0) << served.errorOutput;
}

}  // namespace
