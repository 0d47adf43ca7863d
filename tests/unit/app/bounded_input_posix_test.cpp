// The program run on an endless standard input: the read stops at the
// largest text the program holds, in memory bounded by that size.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "support/read_to_end.h"
#include "support/scratch_folder.h"

namespace {

pid_t Start(const char* program, const char* const* arguments, int input, int output,
            const std::string& configFolder) {
    const pid_t child = fork();
    if (child == 0) {
        setenv("XDG_CONFIG_HOME", configFolder.c_str(), 1);
        setenv("XDG_CACHE_HOME", configFolder.c_str(), 1);
        dup2(input, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        execv(program, const_cast<char* const*>(arguments));
        _exit(127);
    }
    return child;
}

TEST(BoundedInput, AnEndlessInputFailsAtTheLargestTextInBoundedMemory) {
    if (access("/usr/bin/yes", X_OK) != 0) {
        GTEST_SKIP() << "/usr/bin/yes is not there to make an endless input";
    }
    TestFiles::ScratchFolder folder;
    int feed[2];
    int messages[2];
    ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(messages, O_CLOEXEC), 0);
    const char* const yes[] = {"/usr/bin/yes", nullptr};
    const pid_t writer = Start(yes[0], yes, STDIN_FILENO, feed[1], folder.RootText());
    const char* const run[] = {QUILLORY_PROGRAM, "-i", "-o", nullptr};
    const pid_t reader = Start(run[0], run, feed[0], messages[1], folder.RootText());
    for (int end : {feed[0], feed[1], messages[1]}) close(end);

    const std::string printed = TestFiles::ReadToEnd(messages[0]);
    int status = 0;
    struct rusage usage {};
    while (wait4(reader, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    kill(writer, SIGTERM);
    waitpid(writer, nullptr, 0);

    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << ": " << printed;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(printed,
              "quillory: cannot read standard input: it is longer than 2 GiB, the most the "
              "program can hold\n");
    // The 2 GiB read, and no copy of it; ru_maxrss counts KiB.
    const long peakMiB = usage.ru_maxrss / 1024;
    EXPECT_GT(peakMiB, 2000);
    EXPECT_LT(peakMiB, 2600) << "peak " << peakMiB << " MiB";
}

}  // namespace
