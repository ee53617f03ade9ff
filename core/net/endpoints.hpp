#pragma once
// The base address of every outside web service the directory clients and
// song-history readers talk to. Clients append their own paths.

#include <string>

namespace sm {

struct SourceEndpoints {
    std::string radio_browser_base;
    std::string tunein_base;
    std::string iheart_base;
    std::string somafm_base;
    std::string icecast_base;
    std::string shoutcast_base;
    std::string internet_radio_base;
    std::string iprd_base;
    std::string radionet_base;
    std::string live365_base;
    std::string orb_base;
    std::string directory_base;
    std::string recommended_base;
    std::string triton_base;
    std::string live365_api_base;
    std::string laut_base;
    std::string bbc_base;
    std::string kexp_base;
    std::string radio_paradise_base;

    // The services' own hosts ("default" is a keyword, hence the name).
    static SourceEndpoints defaults();

    bool operator==(const SourceEndpoints&) const = default;
};

}  // namespace sm
