/*
 * Runs a caller's function on a new thread whose stack size the caller picks, then blocks until
 * that thread ends. The function travels as an untyped pointer, and each platform's trampoline
 * casts it back and calls it. Passing only its address is sound because the function returns only
 * after joining the thread. If thread setup fails at any step, it returns false before the
 * function has run.
 */
#include "platform/json/large_stack.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace platform::json {
namespace {

#ifdef _WIN32
DWORD WINAPI Trampoline(LPVOID arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return 0;
}
#else
void* Trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}
#endif

}  // namespace

bool RunOnLargeStack(const std::function<void()>& fn, std::size_t bytes) {
  void* arg = const_cast<std::function<void()>*>(&fn);
#ifdef _WIN32
  HANDLE thread =
      CreateThread(nullptr, bytes, Trampoline, arg, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
#else
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  // If setting the stack size fails, no thread is created, so a false result always means `fn`
  // never ran; the attributes are destroyed on both paths.
  const bool started = pthread_attr_setstacksize(&attr, bytes) == 0 &&
                       pthread_create(&thread, &attr, Trampoline, arg) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  pthread_join(thread, nullptr);
  return true;
#endif
}

}  // namespace platform::json
