// tkxfb-sim: the push services on 127.0.0.1 for the demo. It prints the two
// ports (for TKXFB_PUSH_HTTPS_PORT and TKXFB_PUSH_MCS_PORT), then reads
// commands from its standard input, one a line:
//   push <text>   send <text> to the registered receiver
//   close         end the current MCS connection
//   quit          stop
#include "PushSimulator.h"

#include <chrono>
#include <iostream>
#include <string>

int main(int argc, char* argv[]) {
    std::string cert, key;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--cert") cert = argv[i + 1];
        if (name == "--key") key = argv[i + 1];
    }
    if (cert.empty() || key.empty()) {
        std::cerr << "usage: tkxfb-sim --cert <server.pem> --key <server.key>\n";
        return 2;
    }
    try {
        pushsim::PushSimulator sim(cert, key);
        sim.mcs().setPingInterval(std::chrono::seconds(60));
        std::cout << "https port " << sim.httpsPort() << "\nmcs port " << sim.mcs().port() << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "quit") break;
            if (line == "close") {
                sim.mcs().closeConnection();
            } else if (line.rfind("push ", 0) == 0) {
                try {
                    std::cout << "queued " << sim.push(line.substr(5)) << std::endl;
                } catch (const std::exception& e) {
                    std::cout << "error: " << e.what() << std::endl;
                }
            } else if (!line.empty()) {
                std::cout << "unknown command" << std::endl;
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "tkxfb-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
