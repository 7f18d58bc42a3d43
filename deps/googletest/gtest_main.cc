// GoogleTest's main for the Windows test programs, built in place of its own.
//
// On Windows GoogleTest gives each thread that uses its thread-locals (every SCOPED_TRACE does) a
// watcher thread that waits for that thread to end. The watcher of the main thread would live
// until the process ends, and wine kills it then; under load that kill now and then takes the
// whole process down with SIGSEGV after every test has passed. So the tests run on a thread of
// their own, and the program returns only once that thread's watcher has ended as well: the
// process ends with one thread, and nothing is left to kill.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "gtest/gtest.h"

extern "C" {
// The Win32 calls that count the threads of this process.
struct ThreadEntry32 {
  uint32_t dwSize;
  uint32_t cntUsage;
  uint32_t th32ThreadID;
  uint32_t th32OwnerProcessID;
  int32_t tpBasePri;
  int32_t tpDeltaPri;
  uint32_t dwFlags;
};
__declspec(dllimport) void* __stdcall CreateToolhelp32Snapshot(uint32_t flags, uint32_t process);
__declspec(dllimport) int __stdcall Thread32First(void* snapshot, ThreadEntry32* entry);
__declspec(dllimport) int __stdcall Thread32Next(void* snapshot, ThreadEntry32* entry);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
__declspec(dllimport) uint32_t __stdcall GetCurrentProcessId();
}

namespace {

constexpr uint32_t kSnapThreads = 0x4;  // TH32CS_SNAPTHREAD

// The threads of this process, or 0 when the system cannot tell.
int ThreadsOfThisProcess() {
  void* snapshot = CreateToolhelp32Snapshot(kSnapThreads, 0);
  if (snapshot == reinterpret_cast<void*>(-1)) return 0;
  int threads = 0;
  ThreadEntry32 entry{};
  entry.dwSize = sizeof entry;
  for (int more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++threads;
  CloseHandle(snapshot);
  return threads;
}

}  // namespace

GTEST_API_ int main(int argc, char** argv) {
  std::printf("Running main() from %s\n", __FILE__);
  int result = 1;
  std::thread tests([&] {
    testing::InitGoogleTest(&argc, argv);
    result = RUN_ALL_TESTS();
  });
  tests.join();
  // The watcher ends as soon as it sees the thread gone; a minute is far more than it takes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (ThreadsOfThisProcess() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return result;
}
