#include "vscode_web/port_owner.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vscode_web {

namespace {

// The socket tables' state of a listening socket.
constexpr const char* LISTEN_STATE = "0A";
constexpr const char* SOCKET_LINK_PREFIX = "socket:[";

struct Listener {
  unsigned long inode;
  uid_t uid;
};

// An address as the tables write it: each 32-bit word of the address as it lies in
// memory, printed as one number in the machine's byte order.
using Words = std::vector<std::uint32_t>;

bool parse_words(const std::string& hex, Words& out) {
  if (hex.size() % 8 != 0) return false;
  for (std::size_t i = 0; i < hex.size(); i += 8) {
    char* end = nullptr;
    std::string word = hex.substr(i, 8);
    out.push_back(static_cast<std::uint32_t>(std::strtoul(word.c_str(), &end, 16)));
    if (*end != '\0') return false;
  }
  return true;
}

Words words_of(const void* address, std::size_t bytes) {
  Words out(bytes / 4);
  std::memcpy(out.data(), address, bytes);
  return out;
}

// The addresses whose listeners a connection to 127.0.0.1 can reach: 127.0.0.1 and
// the IPv4 wildcard, and in the IPv6 table the wildcard (which takes IPv4 unless it
// is IPv6-only, which the table does not tell) and the mapped 127.0.0.1.
std::vector<Words> reaching_addresses(bool v6) {
  if (!v6) {
    in_addr loopback{};
    ::inet_pton(AF_INET, "127.0.0.1", &loopback);
    return {words_of(&loopback, sizeof loopback), Words(1, 0)};
  }
  in6_addr mapped{};
  ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped);
  return {words_of(&mapped, sizeof mapped), Words(4, 0)};
}

// Listening sockets on `port` that a connection to 127.0.0.1 can reach. False when
// the IPv4 table cannot be read (the IPv6 one is missing where IPv6 is off).
bool listeners_on(std::uint16_t port, std::vector<Listener>& out) {
  for (bool v6 : {false, true}) {
    std::ifstream table(v6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    if (!table) {
      if (v6) continue;
      return false;
    }
    std::vector<Words> reaching = reaching_addresses(v6);
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ..."
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits;
      unsigned long uid = 0, timeout = 0, inode = 0;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
        continue;
      if (state != LISTEN_STATE) continue;
      std::size_t colon = local.find(':');
      if (colon == std::string::npos) continue;
      if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
      Words address;
      if (!parse_words(local.substr(0, colon), address)) continue;
      for (const Words& r : reaching)
        if (address == r) out.push_back({inode, static_cast<uid_t>(uid)});
    }
  }
  return true;
}

// The socket inodes open in the processes of `group` that run as `uid`.
std::set<unsigned long> group_sockets(pid_t group, uid_t uid) {
  std::set<unsigned long> out;
  std::unique_ptr<DIR, int (*)(DIR*)> procs(::opendir("/proc"), ::closedir);
  if (!procs) return out;
  while (dirent* e = ::readdir(procs.get())) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::string base = "/proc/" + std::to_string(pid);
    std::ifstream stat_file(base + "/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid pgrp ...": comm may hold spaces and ')'.
    std::size_t close = stat.rfind(')');
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3 ||
        pgrp != group)
      continue;
    struct stat owner {};
    if (::stat(base.c_str(), &owner) != 0 || owner.st_uid != uid) continue;
    std::string fd_dir = base + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir(fd_dir.c_str()), ::closedir);
    if (!fds) continue;
    while (dirent* f = ::readdir(fds.get())) {
      if (f->d_name[0] == '.') continue;
      std::array<char, 64> link{};
      ssize_t n = ::readlink((fd_dir + "/" + f->d_name).c_str(), link.data(), link.size() - 1);
      if (n <= 0 || std::strncmp(link.data(), SOCKET_LINK_PREFIX, std::strlen(SOCKET_LINK_PREFIX)) != 0) continue;
      out.insert(std::strtoul(link.data() + std::strlen(SOCKET_LINK_PREFIX), nullptr, 10));
    }
  }
  return out;
}

}  // namespace

bool group_holds_listener(pid_t group, std::uint16_t port) {
  std::vector<Listener> listeners;
  if (!listeners_on(port, listeners) || listeners.empty()) return false;
  uid_t me = ::geteuid();
  std::set<unsigned long> ours = group_sockets(group, me);
  for (const Listener& l : listeners)
    if (l.uid != me || !ours.contains(l.inode)) return false;
  return true;
}

}  // namespace vscode_web
