// Where the files a command names may lie: the workspace root the server
// reports, so that commands work from anywhere inside the workspace.
#pragma once

class ClientApi;

// Whether the server names workspace files for this command.
int ClientTouchesFiles(const char *cmd);

// Asks the server's info for the client's root and confines files to it.
// A client without a root keeps only the rules on "." and ".." components
// and links; when info does not answer, the current directory stays the
// boundary.
void ClientLearnRoot(ClientApi &api);
