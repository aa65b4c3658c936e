// Child processes as the harness starts them: programs and functions run to their end or killed
// at their deadline, with what they wrote and how they ended, and children started safely from a
// parent whose other threads keep changing the environment.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "campaigns/harness/child.h"
#include "common/test_util.h"

namespace {
using namespace std::chrono_literals;

TEST(Child, ProgramRunsToItsEndWithItsOutputAndEnvironment) {
  struct Case {
    std::vector<std::string> args;
    harness::Env env;
    int code;
    std::string out;
  };
  // The program is found on $PATH; the environment given is set over ours; both streams are
  // gathered; the exit status is the program's, or 128 + the signal that ended it.
  const Case cases[] = {
      {{"sh", "-c", "echo \"$QV_CHILD_A\" $QV_CHILD_B; echo err >&2; exit 3"},
       {{"QV_CHILD_A", "given"}, {"QV_CHILD_B", "second"}},
       3,
       "given second\nerr\n"},
      {{"sh", "-c", "echo \"[$HOME]\""}, {{"HOME", ""}}, 0, "[]\n"},
      {{"sh", "-c", "kill -TERM $$"}, {}, 128 + SIGTERM, ""},
      {{"/no/such/program"}, {}, 127, ""},
  };
  for (const Case& c : cases) {
    const harness::Ran r = harness::RunProgram(c.args, c.env, qv::Deadline(10s));
    EXPECT_EQ(r.code, c.code) << c.args.back();
    EXPECT_EQ(r.out, c.out) << c.args.back();
    EXPECT_FALSE(r.timedOut);
  }
}

TEST(Child, WhatOutlivesItsDeadlineIsKilledThen) {
  const auto start = std::chrono::steady_clock::now();
  const harness::Ran program =
      harness::RunProgram({"sh", "-c", "echo begun; exec sleep 30"}, {}, qv::Deadline(300ms));
  EXPECT_TRUE(program.timedOut);
  EXPECT_EQ(program.code, 128 + SIGKILL);
  EXPECT_EQ(program.out, "begun\n");

  const harness::Forked hung = harness::RunInChild(
      [] {
        for (;;) ::pause();
        return std::string();
      },
      qv::Deadline(300ms));
  EXPECT_TRUE(hung.exit.timedOut);
  EXPECT_FALSE(hung.Reported());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Child, FunctionReportsWhatItReturnsOrHowItCrashed) {
  const harness::Forked done =
      harness::RunInChild([] { return std::string("report\0with a zero", 18); }, qv::Deadline(10s));
  EXPECT_TRUE(done.Reported());
  EXPECT_EQ(done.report, std::string("report\0with a zero", 18));

  const harness::Forked crashed = harness::RunInChild(
      [] {
        std::abort();
        return std::string("never");
      },
      qv::Deadline(10s));
  EXPECT_FALSE(crashed.Reported());
  EXPECT_EQ(crashed.exit.code, 128 + SIGABRT);
  EXPECT_EQ(crashed.report, "");
}

TEST(Child, SpawnedWithItsStreamsAndFolder) {
  qvtest::ScratchDir dir;
  harness::Child child;
  harness::Streams streams;
  streams.cwd = dir.path().string();
  streams.closeOthers = true;
  ASSERT_TRUE(
      child.Spawn(harness::Command({"sh", "-c", "pwd; ls /proc/self/fd | wc -l"}), streams, true));
  const harness::Exit& e = child.Wait(qv::Deadline(10s));
  EXPECT_EQ(e.code, 0);
  // Its folder, and only its three streams besides the descriptor ls reads its folder with.
  EXPECT_EQ(child.output(), dir.path().string() + "\n4\n");
  EXPECT_GT(e.maxRssKb, 0);
}

TEST(Child, WaitAllGathersEveryReportAndKillsTheOneThatHangs) {
  std::vector<harness::Child> children(3);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(children[size_t(i)].Fork([i] {
      if (i == 1)
        for (;;) ::pause();
      return "child " + std::to_string(i);
    }));
  int ticks = 0;
  harness::WaitAll({&children[0], &children[1], &children[2]}, qv::Deadline(500ms),
                   [&] { ++ticks; });
  EXPECT_EQ(children[0].output(), "child 0");
  EXPECT_EQ(children[0].exit().code, 0);
  EXPECT_TRUE(children[1].exit().timedOut);
  EXPECT_EQ(children[2].output(), "child 2");
  EXPECT_FALSE(children[2].exit().timedOut);
  EXPECT_GT(ticks, 0);
}

// A thread that keeps changing this process's environment holds its lock much of the time; a
// child that set its variables after the fork would wait for that lock for ever. Every child
// started meanwhile must run to its end with the variable it was given.
TEST(Child, ThreadedParentStartsChildrenSafely) {
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    for (unsigned n = 0; !stop; ++n) ::setenv("QV_CHILD_BUSY", std::to_string(n).c_str(), 1);
  });
  int finished = 0;
  for (int i = 0; i < 40; ++i) {
    const harness::Ran r =
        harness::RunProgram({"sh", "-c", "test \"$QV_CHILD_N\" = " + std::to_string(i)},
                            {{"QV_CHILD_N", std::to_string(i)}}, qv::Deadline(5s));
    finished += r.code == 0 && !r.timedOut;
  }
  stop = true;
  busy.join();
  EXPECT_EQ(finished, 40);
}

}  // namespace
