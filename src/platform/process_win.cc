#include "platform/process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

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

void binary_console() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool streams_shared() {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE), err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode;
  if (::GetConsoleMode(out, &mode) && ::GetConsoleMode(err, &mode)) return true;
  BY_HANDLE_FILE_INFORMATION a, b;
  if (!::GetFileInformationByHandle(out, &a) || !::GetFileInformationByHandle(err, &b))
    return false;
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

std::vector<std::string> arguments(int, char**) {
  // The narrow argv holds the ANSI code page; the wide command line all of it.
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 1; wide && i < n; ++i) {
    int size = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(std::size_t(size > 0 ? size - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), size, nullptr, nullptr);
    out.push_back(std::move(arg));
  }
  if (wide) ::LocalFree(wide);
  return out;
}

}  // namespace host

namespace host {

bool put_text(std::FILE* stream, std::string_view utf8) {
  HANDLE h = ::GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (utf8.empty() || h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &mode)) {
    bool whole = std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
    return std::fflush(stream) == 0 && whole;
  }
  // A console: what the stream holds goes first, then the text as UTF-16.
  std::fflush(stream);
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(std::size_t(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
  DWORD written = 0;
  return ::WriteConsoleW(h, wide.data(), DWORD(wide.size()), &written, nullptr) &&
         written == wide.size();
}

}  // namespace host
