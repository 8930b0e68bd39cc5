#include "sysproxy/resolver_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sysproxy/errors.h"

namespace sysproxy {
namespace {

// The copy: a first line that says whether there was a file, then its content.
constexpr char kFile[] = "file\n";
constexpr char kNone[] = "none\n";

std::error_code Errno() { return {errno, std::system_category()}; }

// Writes `content` into the file at `path`, through a symbolic link if there is one: the link
// stays as it is (the file may be a mount point of its own, as under systemd units and `ip
// netns exec`, where it cannot be replaced).
std::error_code WriteFile(const std::string& path, const std::string& content, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Errno();
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::error_code ec = Errno();
      ::close(fd);
      return ec;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 ? std::error_code{} : Errno();
}

// False with errno set when the file cannot be read.
bool ReadFile(const std::string& path, std::string& content) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  content.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      errno = e;
      return false;
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::error_code SetDNSServer(const std::string& address, const std::string& path) {
  return WriteFile(path, "nameserver " + address, 0644);
}

ResolverKeeper::ResolverKeeper(std::string path, std::string keptPath)
    : path_(std::move(path)), keptPath_(std::move(keptPath)) {}

std::string ResolverKeeper::DefaultKeptPath() {
  struct stat st {};
  std::string ns = ::stat("/proc/self/ns/net", &st) == 0 ? std::to_string(st.st_ino) : "host";
  return "/run/vexil-vpn/resolv.conf." + ns;
}

std::error_code ResolverKeeper::Keep() {
  if (::access(keptPath_.c_str(), F_OK) == 0) {
    if (auto ec = Restore()) return ec;
  }
  std::string kept;
  std::string content;
  if (ReadFile(path_, content)) {
    kept = kFile + content;
  } else if (errno == ENOENT) {
    kept = kNone;
  } else {
    return Errno();
  }
  auto slash = keptPath_.rfind('/');
  if (slash != std::string::npos && slash > 0) ::mkdir(keptPath_.substr(0, slash).c_str(), 0755);
  // Written beside and renamed, so that a copy is either whole or absent.
  std::string partial = keptPath_ + ".partial";
  if (auto ec = WriteFile(partial, kept, 0600)) return ec;
  if (::rename(partial.c_str(), keptPath_.c_str()) != 0) return Errno();
  return {};
}

std::error_code ResolverKeeper::Restore() {
  std::string kept;
  if (!ReadFile(keptPath_, kept)) return SetDNSServer("8.8.8.8", path_);
  std::error_code ec;
  if (StartsWith(kept, kFile)) {
    ec = WriteFile(path_, kept.substr(sizeof kFile - 1), 0644);
  } else if (StartsWith(kept, kNone)) {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) ec = Errno();
  } else {
    ec = Error(Errc::kBadResolverBackup);
  }
  if (ec) return ec;
  ::unlink(keptPath_.c_str());
  return {};
}

}  // namespace sysproxy
