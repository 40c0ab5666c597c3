#include "platform/process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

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

void buffer_own_output() {}  // the console is asked about at each write anyway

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

namespace host {

namespace {

std::wstring wide_of(const std::string& utf8) {
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring w(std::size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), w.data(), n);
  return w;
}

// One argument as the C runtime's parse of a command line gives it back
// whole: in quotes when it holds a blank or a quote (or is empty), each
// quote after a backslash escaped, and the backslashes before a quote, the
// closing one too, doubled.
void quote_onto(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, L'\\');
  line += L'"';
}

// A batch file is run by the command shell, which reads its arguments
// again by its own rules: never done with what a sender chose.
bool is_batch(const std::string& program) {
  std::string tail = program.size() >= 4 ? program.substr(program.size() - 4) : "";
  for (char& c : tail) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".bat" || tail == ".cmd";
}

std::string error_text(DWORD code) {
  wchar_t* text = nullptr;
  ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (text) {
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    out.assign(std::size_t(n > 0 ? n - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    ::LocalFree(text);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' ||
                          out.back() == '.'))
    out.pop_back();
  return out.empty() ? "error " + std::to_string(code) : out;
}

// Started suspended inside a job of its own, with the null device for its
// standard handles; false with `why` when it could not be.
bool start(const std::vector<std::string>& argv, HANDLE job, PROCESS_INFORMATION& pi,
           std::string& why) {
  std::wstring line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i) line += L' ';
    quote_onto(line, wide_of(argv[i]));
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
  HANDLE out = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = out;
  BOOL made = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                               CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  DWORD code = ::GetLastError();
  if (in != INVALID_HANDLE_VALUE) ::CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
  if (!made) {
    why = error_text(code);
    return false;
  }
  if (job) ::AssignProcessToJobObject(job, pi.hProcess);
  ::ResumeThread(pi.hThread);
  ::CloseHandle(pi.hThread);
  return true;
}

}  // namespace

program_run run_program(const std::vector<std::string>& argv, unsigned seconds) {
  program_run out;
  if (argv.empty() || argv[0].empty()) {
    out.why = "no program named";
    return out;
  }
  if (is_batch(argv[0])) {
    out.why = "a batch file runs through the command shell";
    return out;
  }
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  PROCESS_INFORMATION pi{};
  if (!start(argv, job, pi, out.why)) {
    if (job) ::CloseHandle(job);
    return out;
  }
  ULONGLONG deadline = ::GetTickCount64() + ULONGLONG(seconds) * 1000;
  for (;;) {
    if (::WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) {
      DWORD code = 0;
      ::GetExitCodeProcess(pi.hProcess, &code);
      out.how = program_run::exited;
      out.code = int(code);
      break;
    }
    bool late = ::GetTickCount64() >= deadline;
    if (late || stop_signal() != 0) {
      if (!job || !::TerminateJobObject(job, 1)) ::TerminateProcess(pi.hProcess, 1);
      ::WaitForSingleObject(pi.hProcess, INFINITE);
      out.how = late ? program_run::timed_out : program_run::interrupted;
      break;
    }
  }
  ::CloseHandle(pi.hProcess);
  if (job) ::CloseHandle(job);
  return out;
}

}  // namespace host
