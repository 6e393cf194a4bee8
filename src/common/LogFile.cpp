/*
 * Appends diagnostic lines to a text file, with an optional thread prefix and time stamp, and
 * supplies the printf-style Format helpers used to build messages. Start, Clear and Log do nothing
 * while the log is inactive or has no file name. Log opens and closes the file for every line, so
 * no handle is held between calls, and only the append itself runs under the object's lock.
 */
#include "common/LogFile.h"

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/StreamErrors.h"

namespace varnix {

namespace {

// Appends Text to Path, creating the file when needed. Answers false on any error.
bool AppendToFile(const std::string& Path, const std::string& Text) {
  FILE* F = std::fopen(Path.c_str(), "ab");
  if (!F) return false;
  const bool Ok = std::fwrite(Text.data(), 1, Text.size(), F) == Text.size();
  // fclose also flushes buffered bytes, so a write failure may only show up here; the file counts
  // as written only when both the write and the close succeed.
  return std::fclose(F) == 0 && Ok;
}

std::string TimeOfDayPrecise() {
  timeval Tv{};
  gettimeofday(&Tv, nullptr);
  std::tm Local{};
  localtime_r(&Tv.tv_sec, &Local);
  // Hours are not padded and milliseconds are truncated: 9 h 5 min 3 s and 42 999 µs give
  // "9:05:03.042".
  return Format("%d:%02d:%02d.%03d", Local.tm_hour, Local.tm_min, Local.tm_sec,
                static_cast<int>(Tv.tv_usec / 1000));
}

std::string DateAndTime() {
  const std::time_t T = std::time(nullptr);
  std::tm Local{};
  localtime_r(&T, &Local);
  char Buffer[64];
  // %x %X is the locale's own date and time form.
  std::strftime(Buffer, sizeof Buffer, "%x %X", &Local);
  return Buffer;
}

}  // namespace

std::string FormatV(const char* Fmt, va_list Args) {
  va_list Copy;
  va_copy(Copy, Args);
  // This first pass only measures, on a copy. A va_list cannot be read twice, so Args stays fresh
  // for the second pass that writes.
  const int N = std::vsnprintf(nullptr, 0, Fmt, Copy);
  va_end(Copy);
  // A formatting error or an empty result both give an empty string.
  if (N <= 0) return std::string();
  std::string Result(static_cast<size_t>(N), '\0');
  // Size plus one lets vsnprintf write its terminating zero into the string's own terminator slot
  // after the N characters.
  std::vsnprintf(Result.data(), Result.size() + 1, Fmt, Args);
  return Result;
}

std::string Format(const char* Fmt, ...) {
  va_list Args;
  va_start(Args, Fmt);
  std::string Result = FormatV(Fmt, Args);
  va_end(Args);
  return Result;
}

TLogFile::TLogFile(std::string AFileName) : FileName(std::move(AFileName)) {}

void TLogFile::Start() {
  if (!Enabled()) return;
  TLockGuard<TLogFile> Guard(*this);
  // A missing file stays missing; the separator line goes only into an existing log.
  if (access(FileName.c_str(), F_OK) != 0) return;
  // Cleared so that a failure which sets no errno reports "Write error" rather than a stale error
  // text.
  errno = 0;
  if (!AppendToFile(FileName, "\r\n")) {
    const int Error = errno;
    throw EWriteError(Format("Cannot write log file \"%s\". %s", FileName.c_str(),
                             Error ? std::strerror(Error) : "Write error"));
  }
}

void TLogFile::Clear() {
  if (!Enabled()) return;
  // Takes no lock, unlike Start and Log.
  std::remove(FileName.c_str());
}

void TLogFile::Log(const std::string& Message) {
  if (!Enabled()) return;
  // The line is formatted before the lock is taken; the thread prefix goes inside the time stamp.
  std::string Line = Message + "\r\n";
  if (ShowThreadID) Line = "Thread " + std::to_string(static_cast<int>(gettid())) + ": " + Line;
  if (TimeStamp == lfTimeAndDate)
    Line = DateAndTime() + ": " + Line;
  else if (TimeStamp == lfTimePrecise)
    Line = TimeOfDayPrecise() + ": " + Line;
  // Only the append is serialised, so lines from different threads never mix within one line.
  TLockGuard<TLogFile> Guard(*this);
  AppendToFile(FileName, Line);
}

void TLogFile::LogFmt(const char* Fmt, ...) {
  va_list Args;
  va_start(Args, Fmt);
  std::string Text = FormatV(Fmt, Args);
  va_end(Args);
  Log(Text);
}

void LogDebugMessage(const std::string&) {}

void LogDebugMessage(const void* Object, const std::string& Message) {
  LogDebugMessage(Format("[%p] %s", Object, Message.c_str()));
}

}  // namespace varnix
