// The page zqweb answers a request that lacks the credentials it wants.
#pragma once

namespace webchallenge {

inline constexpr char kChallenge[] =
    "HTTP/1.0 401 Authenticate\n"
    "WWW-Authenticate: Basic realm=\"ZQWeb\"\n"
    "Content-Type: text/html\n"
    "\n"
    "<HTML>\n"
    "  <HEAD>\n"
    "    <TITLE>Authenticate</TITLE>\n"
    "  </HEAD>\n"
    "  <BODY>\n"
    "    <H1>Authenticate</H1>\n"
    "    Please enter your Ostrand user name and password.\n"
    "    If you have no Ostrand password, you may leave it\n"
    "    blank.\n"
    "\n"
    "  </BODY>\n"
    "</HTML>\n";

}  // namespace webchallenge
