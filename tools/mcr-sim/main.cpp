// mcr-sim: emulated MCR card readers on a pseudo-terminal, driven by commands.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/mcr-sim/SimRunner.h"

namespace {

// Set by the signal handler and passed to Run as its external stop flag.
std::atomic<bool> g_stop{false};

// Only sets the flag, which is all a signal handler can do here safely; Run notices it on its next
// loop pass.
extern "C" void OnSignal(int) { g_stop = true; }

constexpr char kHelp[] = R"(Usage: mcr-sim [options]

Emulates MCR card readers on a pseudo-terminal. Point the server's port at the
device (or at the link given with --link) and drive the readers with commands,
one per line, from standard input or a script file.

Options:
  --link PATH          make the device reachable as PATH (a symbolic link,
                       replaced if one is there, removed at the end)
  --address N[,N...]   reader addresses to answer for, 1..255 (default 1);
                       may be given more than once
  --script FILE        read the commands from FILE instead of standard input
  --keep-running       go on answering after the end of the commands
  --json               one JSON object per line, with time stamps ("t": seconds
                       since start, "unix": seconds since 1970)
  --pace               send at the byte time of a real 9600-baud line
  --help               show this text

Commands:
  card <addr> <badge>      the next poll of <addr> reports <badge>, once
  repeat <addr> <badge>    every poll of <addr> reports <badge> until removed
  remove <addr>            polls of <addr> report nothing
  silent <addr> on|off     <addr> does not answer at all
  badsum <addr> on|off     <addr> answers with a wrong checksum
  noise <hex bytes>        send these bytes at once, e.g. "noise 1b 00 ff"
  flood on|off             send noise bytes without end, one per byte time
  wait <addr> [<n>]        read no further commands until <addr> got n more
                           requests (default 1)
  sleep <ms>               read no further commands for <ms> milliseconds
  quit                     end
  Blank lines and lines starting with "#" are ignored.

Readers answer a poll "R" with the badge presented (5 data bytes) or with a
"nothing" response (1 data byte), and "T" and "Q" with a short acknowledgement.
Every request received is printed: time, address, command, data, answer.

mcr-sim ends at "quit", at the end of its commands (unless --keep-running), and
on SIGTERM or SIGINT; the device then vanishes and the link is removed.
Exit status: 0, or 1 when the line failed or a command was rejected, 2 for
wrong options.
)";

// Each comma-separated item must be a whole decimal number from 1 to 255; an empty item, trailing
// characters or an out-of-range value fail, so "1,,2", "3x" and "0" are all rejected.
bool AddAddresses(const std::string& list, std::vector<uint8_t>* out) {
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) {
    char* end = nullptr;
    long v = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || v < 1 || v > 255) return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// Exit status 2 marks wrong options, apart from the 1 that Run and Open answer.
int Usage(const std::string& message) {
  std::cerr << "mcr-sim: " << message << "\n(see mcr-sim --help)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  mcrsim::SimOptions options;
  // The default address is cleared here so that --address replaces it rather than adding to it; it
  // is put back after the loop when no address was given.
  options.addresses.clear();
  std::string script;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument as the option's value and advances past it; it fails when the option
    // is the last argument.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (arg == "--link") {
      if (!value(&options.link)) return Usage("--link needs a path");
    } else if (arg == "--address") {
      if (!value(&v) || !AddAddresses(v, &options.addresses))
        return Usage("--address needs numbers 1..255");
    } else if (arg == "--script") {
      if (!value(&script)) return Usage("--script needs a file");
    } else if (arg == "--keep-running") {
      options.keep_running = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--pace") {
      options.pace = true;
    } else {
      return Usage("unknown option " + arg);
    }
  }
  // Without any --address, the readers answer only for address 1.
  if (options.addresses.empty()) options.addresses.push_back(1);

  int input = STDIN_FILENO;
  if (!script.empty()) {
    // O_CLOEXEC keeps the script descriptor from leaking into child processes.
    input = ::open(script.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) {
      std::cerr << "mcr-sim: cannot read " << script << ": " << std::strerror(errno) << "\n";
      return 2;
    }
  }

  // SIGTERM and SIGINT end the run through g_stop, so the device is closed and the link removed as
  // usual.
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  mcrsim::Simulator sim(options);
  // Opening before Run lets a device or link failure be reported with its platform code.
  if (int rc = sim.Open(); rc != 0) {
    std::cerr << "mcr-sim: cannot create the device" << (options.link.empty() ? "" : " or the link " + options.link)
              << " (error " << rc << ")\n";
    return 1;
  }
  // Reports go to standard output and complaints to standard error.
  int status = sim.Run(input, &std::cout, &std::cerr, &g_stop);
  // Standard input is left open; only a script file opened here is closed.
  if (input != STDIN_FILENO) ::close(input);
  return status;
}
