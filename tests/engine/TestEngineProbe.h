#pragma once

// What the binder tests' engine library records about the calls it receives. The test
// reads it through the library's extra export "TestEngine_Probe".

#include <atomic>

struct TestEngineProbe {
  std::atomic<int> createEnvironment{0};
  std::atomic<int> getInterface{0};
  std::atomic<int> updateSettings{0};
  std::atomic<int> freeInterface{0};
  std::atomic<int> shutdownEnvironment{0};
  std::atomic<int> lastServiceNameLength{-1};
  std::atomic<bool> lastDebugLogging{false};
};

using TestEngineProbeFn = TestEngineProbe* (*)();
