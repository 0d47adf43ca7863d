#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/posix/owner_process.h"

// An owner forked before its text: what reaches it, and what the run is told
// when it never gets the text or is gone before it.

namespace {

using Platform::Posix::DropPreparedOwner;
using Platform::Posix::HandOwnerText;
using Platform::Posix::kOwnerNotOwned;
using Platform::Posix::kOwnerOwned;
using Platform::Posix::OwnerStart;
using Platform::Posix::PrepareOwner;
using Platform::Posix::PreparedOwner;
using Platform::Posix::ReceiveOwnerText;
using Platform::Posix::TellRun;

std::chrono::steady_clock::time_point Soon() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(5);
}

int ExitCodeOf(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PreparedOwner, GetsTheWholeTextAndAnswers) {
    // One byte, nothing at all, and more than a socket holds at once.
    for (const std::string& text : {std::string("x"), std::string(), std::string(700000, 'a')}) {
        PreparedOwner owner = PrepareOwner([&text](int fd) {
            std::string got;
            const bool whole = ReceiveOwnerText(fd, got);
            TellRun(whole && got == text ? kOwnerOwned : kOwnerNotOwned);
            ::_exit(0);
        });
        ASSERT_GE(owner.pid, 0);
        OwnerStart start;
        ASSERT_TRUE(HandOwnerText(owner, text, Soon(), &start));
        EXPECT_EQ(start.word, kOwnerOwned) << text.size() << " bytes";
        EXPECT_EQ(owner.pid, -1);
    }
}

TEST(PreparedOwner, KeepsTheDescriptorMadeForItAndNoOther) {
    // The kept descriptor lies between two the owner must not hold, above
    // the text socket, so that every gap between the kept ones is closed.
    int made[2];
    ASSERT_EQ(::pipe(made), 0);
    const int kept = ::fcntl(made[1], F_DUPFD_CLOEXEC, 60);
    const int below = ::fcntl(made[0], F_DUPFD_CLOEXEC, 40);
    const int above = ::fcntl(made[0], F_DUPFD_CLOEXEC, 70);
    ASSERT_TRUE(kept >= 60 && below >= 40 && below < kept && above > kept);
    PreparedOwner owner = PrepareOwner(
        [&](int fd) {
            std::string got;
            const bool whole = ReceiveOwnerText(fd, got);
            const bool keeps = ::write(kept, "k", 1) == 1;
            const bool closed = ::fcntl(below, F_GETFD) < 0 && ::fcntl(above, F_GETFD) < 0;
            TellRun(whole && keeps && closed ? kOwnerOwned : kOwnerNotOwned);
            ::_exit(0);
        },
        kept);
    ASSERT_GE(owner.pid, 0);
    OwnerStart start;
    ASSERT_TRUE(HandOwnerText(owner, "text", Soon(), &start));
    EXPECT_EQ(start.word, kOwnerOwned);
    char byte = 0;
    EXPECT_EQ(::read(made[0], &byte, 1), 1);
    for (const int fd : {made[0], made[1], kept, below, above}) {
        ::close(fd);
    }
}

TEST(PreparedOwner, AnOwnerLetGoGetsNoText) {
    PreparedOwner owner = PrepareOwner([](int fd) {
        std::string got;
        ::_exit(ReceiveOwnerText(fd, got) ? 3 : 4);
    });
    ASSERT_GE(owner.pid, 0);
    const pid_t pid = owner.pid;
    DropPreparedOwner(owner);
    EXPECT_EQ(ExitCodeOf(pid), 4);
}

TEST(PreparedOwner, AnOwnerGoneBeforeItsTextIsToldApart) {
    PreparedOwner owner = PrepareOwner([](int) { ::_exit(0); });
    ASSERT_GE(owner.pid, 0);
    pollfd closed{owner.text, POLLIN, 0};
    ASSERT_EQ(::poll(&closed, 1, 5000), 1);  // its end is closed
    OwnerStart start;
    EXPECT_FALSE(HandOwnerText(owner, "text", Soon(), &start));
    EXPECT_EQ(owner.pid, -1);
}

}  // namespace
