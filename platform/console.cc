// Console, keyboard, printer and break signals.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos.h"
#include "platform/internal.h"

namespace dos {
namespace {

constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int kBreakCount = sizeof kBreakSignals / sizeof kBreakSignals[0];

// Terminal settings to put back when the process ends inside a key read.
struct termios savedTerminal;
volatile sig_atomic_t terminalSaved = 0;

void (*breakRoutine)() = nullptr;
volatile sig_atomic_t breakIgnored = 0;
bool handlerInstalled = false;  // by installBreakHandler
// A key read without a program handler puts the trampoline in place for
// its duration, so that a break still restores the terminal.
bool lentTrampoline = false;
struct sigaction previousActions[kBreakCount];

// A CR ended the last line: an LF right behind it belongs to that line.
bool skipLineFeed = false;

std::uint8_t printerInfo = 0x80;  // a character device

void restoreTerminal() {
  if (terminalSaved) ::tcsetattr(0, TCSANOW, &savedTerminal);
}

void onBreak(int signal) {
  if (breakIgnored) return;
  flushConsole();
  if (breakRoutine != nullptr) breakRoutine();
  restoreTerminal();
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

void installTrampoline(struct sigaction* previous) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onBreak;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int s : kBreakSignals) sigaddset(&action.sa_mask, s);
  for (int i = 0; i < kBreakCount; ++i) {
    struct sigaction before;
    ::sigaction(kBreakSignals[i], &action, &before);
    // A signal the process was started to ignore (a background job) stays
    // ignored.
    if (before.sa_handler == SIG_IGN) ::sigaction(kBreakSignals[i], &before, nullptr);
    if (previous != nullptr) previous[i] = before;
  }
}

// One byte from standard input; -1 at the end or on an error. A descriptor
// left non-blocking is waited on, never spun on.
int readByte() {
  for (;;) {
    unsigned char byte;
    ssize_t n = ::read(0, &byte, 1);
    if (n == 1) return byte;
    if (n == 0) return -1;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      struct pollfd wait = {0, POLLIN, 0};
      if (::poll(&wait, 1, -1) < 0 && errno != EINTR) return -1;
      continue;
    }
    return -1;
  }
}

int readInputByte() {
  int c = readByte();
  if (skipLineFeed) {
    skipLineFeed = false;
    if (c == '\n') c = readByte();
  }
  return c;
}

}  // namespace

void displayChar(char c) { detail::consoleWrite(&c, 1); }

int readKey() {
  flushConsole();
  struct termios original;
  if (::tcgetattr(0, &original) != 0) return readInputByte();
  if (!handlerInstalled) {
    installTrampoline(previousActions);
    lentTrampoline = true;
  }
  savedTerminal = original;
  terminalSaved = 1;
  struct termios raw = original;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  // Enter reads as a carriage return, as DOS reports it.
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  ::tcsetattr(0, TCSANOW, &raw);
  int c = readInputByte();
  ::tcsetattr(0, TCSANOW, &original);
  terminalSaved = 0;
  if (lentTrampoline) {
    for (int i = 0; i < kBreakCount; ++i) ::sigaction(kBreakSignals[i], &previousActions[i], nullptr);
    lentTrampoline = false;
  }
  return c;
}

void flushTypeAhead() {
  if (::isatty(0)) ::tcflush(0, TCIFLUSH);
}

int readLine(char* buffer, int maxLength) {
  flushConsole();
  int kept = 0;
  for (;;) {
    int c = readInputByte();
    if (c < 0 || c == '\n') break;
    if (c == '\r') {
      skipLineFeed = true;
      break;
    }
    if (kept < maxLength) buffer[kept++] = static_cast<char>(c);
  }
  return kept;
}

std::uint8_t getPrinterInfo() { return printerInfo; }

void setPrinterInfo(std::uint8_t info) {
  printerInfo = static_cast<std::uint8_t>((printerInfo & ~0x20) | (info & 0x20));
}

bool printerChar(char c) { return write(kPrinter, &c, 1) == 1; }

void installBreakHandler(void (*handler)()) {
  breakRoutine = handler;
  installTrampoline(nullptr);
  handlerInstalled = true;
}

void keepBreaksFromThisThread() {
  sigset_t breaks;
  sigemptyset(&breaks);
  for (int s : kBreakSignals) sigaddset(&breaks, s);
  ::pthread_sigmask(SIG_BLOCK, &breaks, nullptr);
}

void ignoreFileSizeSignal() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGXFSZ, &action, nullptr);
}

void ignoreBreak(bool ignore) { breakIgnored = ignore ? 1 : 0; }

void holdBreaks(bool hold) {
  static int holds = 0;
  static sigset_t before;
  if (hold && holds++ == 0) {
    sigset_t breaks;
    sigemptyset(&breaks);
    for (int s : kBreakSignals) sigaddset(&breaks, s);
    ::sigprocmask(SIG_BLOCK, &breaks, &before);
  } else if (!hold && holds > 0 && --holds == 0) {
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
  }
}

}  // namespace dos
