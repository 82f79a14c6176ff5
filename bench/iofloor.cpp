// The I/O floor: what any converter of this input to these outputs must at
// least do, on two threads as tarnvel works, with no conversion at all. One
// thread reads INPUT in 1 MiB chunks while the other writes, into
// OUTDIR/floor.1, floor.2 ..., files of the sizes given from memory,
// interleaved in 256 KiB pieces as a converter writes them.
//   iofloor INPUT OUTDIR SIZE...
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    bool read_ok = true;
    std::thread reader([&] {
        std::vector<char> in(1 << 20);
        const int fd = open(argv[1], O_RDONLY);
        if (fd < 0) {
            read_ok = false;
            return;
        }
        while (read(fd, in.data(), in.size()) > 0) {
        }
        close(fd);
    });
    const std::vector<char> buf(1 << 18, ' ');
    std::vector<std::pair<int, long long>> outs;
    for (int i = 3; i < argc; ++i) {
        const std::string name = std::string(argv[2]) + "/floor." + std::to_string(i - 2);
        outs.emplace_back(open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), std::atoll(argv[i]));
    }
    bool write_ok = true;
    const long long piece = 1 << 18;
    for (bool more = true; more && write_ok;) {
        more = false;
        for (auto &[fd, left] : outs) {
            if (left == 0) continue;
            const long long n = left < piece ? left : piece;
            if (write(fd, buf.data(), n) != n) write_ok = false;
            left -= n;
            more = more || left > 0;
        }
    }
    for (auto &o : outs) close(o.first);
    reader.join();
    return read_ok && write_ok ? 0 : 1;
}
