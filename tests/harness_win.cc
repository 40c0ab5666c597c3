// Starting programs on Windows: CreateProcessW, standard handles to files.
#include <windows.h>

#include "harness.h"

namespace {

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
  std::wstring out(std::size_t(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
  return out;
}

// Under wine a host path of the build machine is on drive Z:.
std::string windows_path(const std::string& path) {
  return !path.empty() && path[0] == '/' ? "Z:" + path : path;
}

// One argument as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

HANDLE inheritable(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The host's words for the errors the tests name, read back in POSIX's, so
// one expectation serves both hosts (wine and Windows word them apart too).
std::string in_posix_words(std::string err) {
  static const char* const words[][2] = {
      {"The system cannot find the file specified", "No such file or directory"},
      {"The system cannot find the path specified", "No such file or directory"},
      {"File not found", "No such file or directory"},
      {"Path not found", "No such file or directory"},
      {"Access is denied", "Permission denied"},
      {"Access denied", "Permission denied"},
  };
  for (const auto& w : words)
    for (std::size_t at; (at = err.find(w[0])) != std::string::npos;)
      err.replace(at, std::string(w[0]).size(), w[1]);
  return err;
}

unsigned timeout_of(const run_options& opt) { return opt.timeout_seconds ? opt.timeout_seconds : 600; }

}  // namespace

started start_program(const std::string& exe, const std::string& dir,
                      const std::vector<std::string>& args, const run_options& opt) {
  started p;
  p.io = std::make_shared<temp_dir>();
  p.out_path = *p.io / "out";
  p.err_path = *p.io / "err";
  std::wstring line = quoted(wide(windows_path(exe)));
  for (const std::string& a : args) line += L" " + quoted(wide(a));
  ::SetEnvironmentVariableW(L"TZ", wide(opt.tz).c_str());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  si.hStdOutput = inheritable(p.out_path, GENERIC_WRITE, CREATE_ALWAYS);
  si.hStdError = inheritable(p.err_path, GENERIC_WRITE, CREATE_ALWAYS);
  PROCESS_INFORMATION pi{};
  // Wine on a loaded machine now and then fails to start a program at all;
  // it is tried again a few times before the test is told it did not run.
  DWORD why = 0;
  for (int attempt = 0; attempt < 5 && p.pid == -1; ++attempt) {
    if (attempt > 0) ::Sleep(200);
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         wide(dir).c_str(), &si, &pi)) {
      ::CloseHandle(pi.hThread);
      p.pid = reinterpret_cast<std::intptr_t>(pi.hProcess);
      p.timeout = timeout_of(opt);
    } else {
      why = ::GetLastError();
    }
  }
  if (p.pid == -1) p.why_not_started = "CreateProcessW failed, error " + std::to_string(why);
  ::CloseHandle(si.hStdInput);
  ::CloseHandle(si.hStdOutput);
  ::CloseHandle(si.hStdError);
  return p;
}

run_result wait_program(started& p) {
  run_result r;
  if (p.pid != -1) {
    HANDLE process = reinterpret_cast<HANDLE>(p.pid);
    if (::WaitForSingleObject(process, DWORD(p.timeout) * 1000) != WAIT_OBJECT_0) {
      ::TerminateProcess(process, 255);
      ::WaitForSingleObject(process, INFINITE);
    } else {
      DWORD code = 0;
      if (::GetExitCodeProcess(process, &code)) r.status = int(code);
    }
    ::CloseHandle(process);
  }
  p.pid = -1;
  r.out = read_file(p.out_path).value_or("");
  r.err = in_posix_words(read_file(p.err_path).value_or("")) + p.why_not_started;
  return r;
}

void adopt_orphans() {}
void wait_for_orphans() {}
