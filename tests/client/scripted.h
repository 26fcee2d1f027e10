// One command of a real client against a scripted server.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/fakeserver.h"
#include "clientapi.h"

// What a scripted run leaves behind.
struct ScriptedRun {
  int final = -1;      // the client's final status
  int errors = -1;     // the errors the client counted
  std::string report;  // the server's failed checks
};

// Runs the command "test" of a client rooted at `root` against a server
// that takes the command's user-test, plays `script` and releases it;
// `setup` adjusts the client before it connects.
inline void RunScripted(ClientUser *ui, const std::string &root, FakeServer::Script script,
                        const std::vector<std::string> &protocol,
                        const std::function<void(ClientApi &)> &setup, ScriptedRun *out) {
  FakeServer server;
  server.Start(
      [&](FakeServer &s) {
        s.Expect("user-test");
        script(s);
        s.Release();
      },
      protocol);
  ClientApi api(ui);
  StrBuf r(root.c_str());
  api.SetRoot(&r);
  api.SetPort(server.Port());
  if (setup) setup(api);
  Error e;
  api.Init(&e);
  ASSERT_FALSE(e.Test());
  api.Run("test");
  out->errors = api.GetClientObject()->GetErrors();
  Error fe;
  out->final = api.Final(&fe);
  out->report = server.Finish();
}
