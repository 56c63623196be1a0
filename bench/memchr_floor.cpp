// The floor the decoder is measured against: one pass over a log that reads
// it in the loader's block size and finds every FEND with memchr, and nothing
// else. Prints the number of FENDs so the pass cannot be optimised away.
//
// Usage: ze4_memchr_floor LOG
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LOG\n", argv[0]);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  std::vector<unsigned char> block(64 * 1024);
  unsigned long long fends = 0;
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "cannot read %s: %s\n", argv[1], std::strerror(errno));
      return 1;
    }
    if (n == 0) break;
    const unsigned char* p = block.data();
    const unsigned char* const end = p + n;
    while (p != end) {
      const void* hit = std::memchr(p, 0xC0, static_cast<std::size_t>(end - p));
      if (hit == nullptr) break;
      ++fends;
      p = static_cast<const unsigned char*>(hit) + 1;
    }
  }
  ::close(fd);
  std::printf("%llu\n", fends);
  return 0;
}
