// Request lines of the serve session, and the markers JSON of the command-line tool. A request
// that parses has at least one marker of type 0 or 1 and a mask file to write; the answers to it
// are single JSON lines that echo its id and file names. Markers written as JSON lines parse back
// to the same markers.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/ServeProtocol.h"
#include "fuzz/FuzzSupport.h"

using namespace varnix;
using nlohmann::json;

namespace {

std::string Text(const std::vector<TMarkerSpec>& Markers) {
  std::string T;
  for (const TMarkerSpec& M : Markers) T += MarkerJson(M) + "\n";
  return T;
}

json Answer(const std::string& Line) {
  FUZZ_CHECK(Line.find('\n') == std::string::npos, "an answer spans lines: " + Line);
  json J = json::parse(Line, nullptr, false);
  FUZZ_CHECK(J.is_object(), "an answer is no JSON object: " + Line);
  return J;
}

void CheckMarkers(const std::vector<TMarkerSpec>& Markers) {
  for (const TMarkerSpec& M : Markers) FUZZ_CHECK(M.Type == 0 || M.Type == 1, "a marker of type " + std::to_string(M.Type));
  std::vector<TMarkerSpec> Again;
  std::string Error;
  FUZZ_CHECK(ParseMarkersJson(Text(Markers), Again, Error), "markers written as JSON do not parse: " + Error);
  FUZZ_CHECK(Text(Again) == Text(Markers), "markers written as JSON parse back as " + Text(Again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Line(reinterpret_cast<const char*>(Data), Size);

  std::vector<TMarkerSpec> Markers;
  std::string Error;
  if (ParseMarkersJson(Line, Markers, Error))
    CheckMarkers(Markers);
  else
    FUZZ_CHECK(!Error.empty(), "refused markers without a reason");

  TServeRequest Request;
  if (!ParseServeRequest(Line, Request, Error)) {
    FUZZ_CHECK(!Error.empty(), "a refused request without a reason");
    const json Failure = Answer(ServeFailure(Error, Request.Id));
    FUZZ_CHECK(Failure.value("ok", true) == false && Failure.contains("error"), "a failure answer: " + Failure.dump());
    return 0;
  }
  FUZZ_CHECK(!Request.Markers.empty(), "a request without markers parsed");
  FUZZ_CHECK(!Request.Out.empty(), "a request without a mask file parsed");
  FUZZ_CHECK(Request.AntiAliasing >= -1 && Request.AntiAliasing <= 4, "anti-aliasing " + std::to_string(Request.AntiAliasing));
  CheckMarkers(Request.Markers);

  const json Root = json::parse(Line);
  const json Ok = Answer(ServeSuccess(Request, 1.5));
  FUZZ_CHECK(Ok.value("ok", false) == true, "a success answer: " + Ok.dump());
  FUZZ_CHECK(Ok.value("out", std::string()) == Root["out"].get<std::string>(), "the answer names another mask file");
  for (const char* Name : {"cutout", "overlay"})
    FUZZ_CHECK(Ok.contains(Name) == Root.contains(Name) && (!Ok.contains(Name) || Ok[Name] == Root[Name]),
               std::string("the answer's ") + Name + " is not the request's");
  if (Root.contains("id")) {
    // The id comes back as the request had it (numbers as any JSON writer writes them).
    const json Want = json::parse(Root["id"].dump(-1, ' ', false, json::error_handler_t::replace), nullptr, false);
    FUZZ_CHECK(Ok.contains("id") && Ok["id"] == Want, "the answer's id is " + Ok.value("id", json()).dump());
  } else {
    FUZZ_CHECK(!Ok.contains("id"), "an id appeared in the answer");
  }
  return 0;
}
