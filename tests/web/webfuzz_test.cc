// Random and damaged input for the parsers of browser bytes: the header
// reader, URLs, posted forms, Base64 and templates. Each loop checks what
// must hold for any input, not only that nothing crashes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>

#include "base64.h"
#include "web/webpeer.h"
#include "web822.h"
#include "zqwrequest.h"
#include "zqwstrbuf.h"
#include "zqwurl.h"

namespace {

// Every request here ends with the browser's side closed: the deadline only
// has to be far beyond what a loaded machine needs.
const int kPatient = 5 * 60 * 1000;

// Bytes drawn mostly from the characters that mean something to HTTP and
// URLs, so that the damage lands where parsers decide.
std::string Noise(std::mt19937 &rng, size_t maxLen) {
  static const std::string kMeaningful = ":@&=?%#/+ \t\r\n\"<>;0Aaz";
  std::uniform_int_distribution<size_t> len(0, maxLen);
  std::uniform_int_distribution<int> pick(0, 9), byte(0, 255);
  std::uniform_int_distribution<size_t> which(0, kMeaningful.size() - 1);
  std::string s;
  for (size_t n = len(rng); n; n--) s += pick(rng) < 7 ? kMeaningful[which(rng)] : (char)byte(rng);
  return s;
}

TEST(WebFuzz, HeaderReaderKeepsItsInvariants) {
  std::mt19937 rng(22);
  for (int round = 0; round < 400; round++) {
    std::string req = round % 2 ? "GET /x HTTP/1.0\r\n" + Noise(rng, 300) : Noise(rng, 300);
    WebPeer peer;
    peer.Send(req, true);
    Web822 m(peer.Transport(), kPatient);
    int ok = m.LoadHeader();
    ASSERT_TRUE(ok == 0 || ok == 1);
    ASSERT_EQ(ok == 0, m.GetFailure() != Web822::WF_NONE) << round;
    StrRef n, v;
    for (int i = 0; m.GetVar(i, n, v); i++) {
      for (int k = 0; k < n.Length(); k++) {
        unsigned char c = (unsigned char)n[k];
        ASSERT_TRUE(c != ':' && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != 0);
        ASSERT_FALSE(isupper(c));
      }
      for (int k = 0; k < v.Length(); k++) ASSERT_TRUE(v[k] != '\r' && v[k] != '\n' && v[k] != 0);
    }
    if (ok) m.GetBodyData();
  }
}

TEST(WebFuzz, UrlsParseAndBuildBackToTheirValues) {
  std::mt19937 rng(2201);
  zqwURL url;
  for (int round = 0; round < 2000; round++) {
    StrBufDict state, dyn;
    std::string raw = "/" + Noise(rng, 80);
    zqwURL::ParseURL(StrRef(raw.data(), (int)raw.size()), &state, &dyn);
    StrRef n, v;
    for (int i = 0; state.GetVar(i, n, v); i++)
      for (int k = 0; k < v.Length(); k++) ASSERT_TRUE(v[k] != '\r' && v[k] != 0);

    // Any value survives the builders.
    std::string value = Noise(rng, 20);
    value.erase(std::remove(value.begin(), value.end(), '\r'), value.end());
    value.erase(std::remove(value.begin(), value.end(), '\0'), value.end());
    if (value.empty()) continue;
    StrBufDict s;
    s.SetVar("md", "d");
    s.SetVar("cd", "//d/");
    StrBuf out;
    url.SetNewBase(out, &s, false, StrRef("//d/"), "sr", value.c_str(), round % 2);
    StrBufDict d;
    d.SetVar("arg", value.c_str());
    StrBuf link;
    zqwURL::ConstructURL(link, out.Text(), (AllCommands)10, &d);
    StrBufDict back, backDyn;
    zqwURL::ParseURL(link, &back, &backDyn);
    StrPtr *sr = back.GetVar("sr");
    StrPtr *arg = backDyn.GetVar("arg");
    ASSERT_TRUE(sr && arg) << link.Text();
    ASSERT_EQ(std::string(sr->Text(), sr->Length()), value) << link.Text();
    ASSERT_EQ(std::string(arg->Text(), arg->Length()), value) << link.Text();
  }
}

TEST(WebFuzz, FormsBase64AndTemplates) {
  std::mt19937 rng(7);
  Spec spec("Files;type:llist;;Desc;type:text;;", "");
  for (int round = 0; round < 300; round++) {
    std::string body = Noise(rng, 200);
    std::string req = "POST /?ac=85 HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body;
    WebPeer peer;
    peer.Send(req, true);
    ClientApi api;
    Web822 m(peer.Transport(), kPatient);
    ASSERT_EQ(m.LoadHeader(), 1);
    zqwAccess access;
    zqwRequest r(api, &m, access, "h:1");
    StrBufDict into;
    r.ProcessForm(spec, &into);
    StrRef n, v;
    for (int i = 0; into.GetVar(i, n, v); i++)
      for (int k = 0; k < v.Length(); k++) ASSERT_TRUE(v[k] != '\r' && v[k] != 0);

    unsigned char out[128];
    std::string coded = Noise(rng, 60);
    int got = Base64Decode(coded.c_str(), out, sizeof out);
    ASSERT_TRUE(got >= -1 && got <= (int)sizeof out);

    // A template's holes never let a value's markup through.
    StrBufDict vars;
    vars.SetVar("a", Noise(rng, 30).c_str());
    vars.SetVar("t", "12345");
    std::string tmpl = Noise(rng, 40) + "%a%" + Noise(rng, 10);
    for (char &c : tmpl)
      if (c == '<' || c == '>' || c == '"' || c == '&') c = '.';
    zqwStrBuf b;
    b.Expand(zqwHtml::Trusted(StrRef(tmpl.data(), (int)tmpl.size())), vars);
    for (int k = 0; k < b.Length(); k++) ASSERT_TRUE(b[k] != '<' && b[k] != '>' && b[k] != '"');
  }
}

}  // namespace
