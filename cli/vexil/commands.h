#pragma once
// One declaration per command: its flags, its required flags and its action. NewApp calls
// them in the order of the help page.
#include "cli/vexil/shell.h"

namespace cli {

void DeclareServer(Shell& shell);         // server_commands.cpp
void DeclareServers(Shell& shell);        // server_commands.cpp
void DeclareClient(Shell& shell);         // client_command.cpp
void DeclareTunnel(Shell& shell);         // tunnel_command.cpp
void DeclareTproxy(Shell& shell);         // tproxy_command.cpp
void DeclareVPN(Shell& shell);            // vpn_command.cpp
void DeclareStreamServer(Shell& shell);   // server_commands.cpp
void DeclareStreamServers(Shell& shell);  // server_commands.cpp
void DeclareStreamClient(Shell& shell);   // client_command.cpp
void DeclareSSServer(Shell& shell);       // server_commands.cpp
void DeclareSSServers(Shell& shell);      // server_commands.cpp
void DeclareSSClient(Shell& shell);       // client_command.cpp
void DeclareSocks5(Shell& shell);         // socks5_commands.cpp
void DeclareRelay(Shell& shell);          // relay_commands.cpp
void DeclareRelays(Shell& shell);         // relay_commands.cpp
void DeclareQR(Shell& shell);             // qr_command.cpp
void DeclareSocks5ToHTTP(Shell& shell);   // socks5_commands.cpp
void DeclareSystemProxy(Shell& shell);    // systemproxy_command.cpp

}  // namespace cli
