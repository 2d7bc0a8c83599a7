// SPDX-License-Identifier: GPL-2.0-or-later
// skeltrip: copies a news batch and drops the 12-byte header line of a compressed batch.
//
//   skeltrip [input [output]]
//
// When the first 12 bytes of the input are exactly "#! skeltrip\n" or "#! gunbatch\n" they are
// left out; every other byte is copied unchanged, so the output can be fed straight to the
// decompressor. Input and output default to standard input and output. The copy works on
// bytes only. Exit status 0 when the copy is done; 1 when a file cannot be opened or a read or
// write fails; 2 for a wrong command line.
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kSkeltripHeader = "#! skeltrip\n";
constexpr std::string_view kGunbatchHeader = "#! gunbatch\n";
constexpr size_t kHeaderSize = 12;
static_assert(kSkeltripHeader.size() == kHeaderSize && kGunbatchHeader.size() == kHeaderSize);
constexpr size_t kCopyBlock = 65536;

struct FileCloser {
    void operator()(std::FILE* fp) const { std::fclose(fp); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

void report(const char* what, const char* name) {
    std::fprintf(stderr, "skeltrip: cannot %s %s\n", what, name);
}

[[nodiscard]] bool write_all(std::FILE* out, const char* data, size_t size) {
    return size == 0 || std::fwrite(data, 1, size, out) == size;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 3) {
        std::fputs("usage: skeltrip [input [output]]\n", stderr);
        return 2;
    }
    FilePtr inFile, outFile;
    std::FILE* in = stdin;
    std::FILE* out = stdout;
    if (argc > 1) {
        inFile.reset(std::fopen(argv[1], "rb"));
        if (!inFile) {
            report("open", argv[1]);
            return 1;
        }
        in = inFile.get();
    }
    if (argc > 2) {
        outFile.reset(std::fopen(argv[2], "wb"));
        if (!outFile) {
            report("create", argv[2]);
            return 1;
        }
        out = outFile.get();
    }

    std::vector<char> buffer(kCopyBlock);
    size_t got = std::fread(buffer.data(), 1, kHeaderSize, in);
    const std::string_view head(buffer.data(), got);
    bool ok = true;
    if (!(got == kHeaderSize && (head == kSkeltripHeader || head == kGunbatchHeader)))
        ok = write_all(out, buffer.data(), got);
    while (ok && (got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
        ok = write_all(out, buffer.data(), got);
    if (std::ferror(in)) {
        report("read", argc > 1 ? argv[1] : "standard input");
        return 1;
    }
    if (!ok || std::fflush(out) != 0) {
        report("write", argc > 2 ? argv[2] : "standard output");
        return 1;
    }
    if (outFile && std::fclose(outFile.release()) != 0) {
        report("write", argv[2]);
        return 1;
    }
    return 0;
}
