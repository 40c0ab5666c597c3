#include "platform/process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

namespace host {

namespace {

volatile LONG noted = 0;

BOOL WINAPI note(DWORD event) {
  // Ctrl-C, Ctrl-Break, the console closing, a logoff or a shutdown: the run
  // stops at its next safe point through its put-back.
  ::InterlockedExchange(&noted, LONG(event) + 1);
  return TRUE;
}

}  // namespace

void catch_stop_signals() { ::SetConsoleCtrlHandler(note, TRUE); }

int stop_signal() { return int(noted); }

long process_id() { return long(::GetCurrentProcessId()); }

void pause_ms(int ms) { ::Sleep(DWORD(ms)); }

std::tm local_time(std::time_t when) {
  std::tm t{};
  ::localtime_s(&t, &when);
  return t;
}

void binary_console() { _setmode(_fileno(stdout), _O_BINARY); }

}  // namespace host
