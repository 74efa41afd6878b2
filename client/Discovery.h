// The servers that announce themselves on the local network through DNS-SD
// (service type _quillon._tcp), as avahi-browse finds them.
#pragma once

#include <string>
#include <vector>

namespace qlnburn {

struct FoundServer {
    std::string name;      // the announced service name
    std::string hostName;  // "burner.local"
    std::string address;   // IPv4
    int port = 0;
    std::string media;     // of the TXT record's "media=", as announced
};

// The resolved IPv4 services of `avahi-browse -rpt _quillon._tcp` output,
// each once (a service is seen on every interface).
std::vector<FoundServer> parseBrowseOutput(const std::string& output);

// Runs avahi-browse; a Failure says what is missing when it is not installed or fails.
std::vector<FoundServer> browseServers();

}  // namespace qlnburn
