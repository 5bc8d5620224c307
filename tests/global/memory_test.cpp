#include "global/memory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

double ResidentMiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

// Waits up to `limit` for `done`.
template <class Done>
bool Within(std::chrono::milliseconds limit, Done done) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Memory that a burst of work freed stays with the process (the bounds keep
// it for the next burst) until the process is idle, and then goes back; a
// process that did no work since gives nothing back.
TEST(IdleMemoryReturn, GivesBackWhatABurstFreedOnceIdle) {
  morvane::KeepFreedMemory();
  morvane::IdleMemoryReturn give_back(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_EQ(give_back.Returns(), 0);

  const double before = ResidentMiB();
  {
    std::vector<char*> blocks;
    for (int i = 0; i < 1536; ++i) {  // 96 MiB in blocks of 64 KiB, from the heap
      blocks.push_back(static_cast<char*>(std::malloc(64 * 1024)));
      std::memset(blocks.back(), i, 64 * 1024);
    }
    for (char* b : blocks) std::free(b);
  }
  // Kept at first: well above where it started.
  EXPECT_GT(ResidentMiB(), before + 48);
  // The resident size falls while a return runs, before it is counted.
  EXPECT_TRUE(Within(std::chrono::seconds(5), [&] { return give_back.Returns() >= 1 && ResidentMiB() < before + 24; }))
      << "resident " << ResidentMiB() << " MiB, " << before << " before the burst";
  // Nothing more to give back while idle (a busy machine may have split the
  // burst's work over several periods: those returns are over by now).
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  const int returns = give_back.Returns();
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_EQ(give_back.Returns(), returns);
}

// What the owner frees before a return runs on each return, just before it,
// and only then.
TEST(IdleMemoryReturn, RunsTheOwnersStepBeforeEachReturn) {
  std::atomic<int> steps{0}, returns_seen{-1};
  std::atomic<const morvane::IdleMemoryReturn*> watch{nullptr};
  morvane::IdleMemoryReturn give_back(std::chrono::milliseconds(100), [&] {
    returns_seen = watch.load() ? watch.load()->Returns() : -2;
    ++steps;
  });
  watch = &give_back;
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_EQ(steps.load(), 0) << "no work, no return";

  // A burst of work: a third of a second on one core.
  volatile unsigned spin = 0;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
       std::chrono::steady_clock::now() < end;)
    spin = spin + 1;
  ASSERT_TRUE(Within(std::chrono::seconds(5), [&] { return give_back.Returns() >= 1; }));
  // A busy machine may have split the burst over several periods: let those end.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_EQ(steps.load(), give_back.Returns());
  EXPECT_EQ(returns_seen.load(), give_back.Returns() - 1) << "the step runs before the return";
}

}  // namespace
