// The loopback code host as a program, for checks written in Python: serves the files of a
// folder over HTTPS (a throwaway CA), reading them at each request so a check can change what
// it offers between requests, and appends every requested path to a log.
//
//   code_host_stub FOLDER LOG    prints the base address and the CA file, one a line, then
//                                serves until its standard input closes.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>

#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: code_host_stub FOLDER LOG\n";
        return 2;
    }
    const fs::path folder = fs::canonical(argv[1]);
    const fs::path log = argv[2];
    sm::test::TempDir pki_dir;
    const auto pki = sm::test::make_test_pki(pki_dir.path());
    sm::test::HttpServer server(pki.cert_file, pki.key_file);
    std::mutex mutex;
    server.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        {
            std::ofstream out(log, std::ios::app);
            out << req.path << '\n';
        }
        const fs::path file = (folder / req.path.substr(1)).lexically_normal();
        const bool inside = file.string().starts_with(folder.string() + "/");
        std::error_code ec;
        if (!inside || !fs::is_regular_file(file, ec)) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        res.set_content(sm::test::read_file(file), "application/octet-stream");
    });
    server.start();
    std::string base = server.url("");
    if (!base.empty() && base.back() == '/') base.pop_back();
    std::cout << base << '\n' << pki.ca_file.string() << std::endl;
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}
