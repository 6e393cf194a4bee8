// The markers file reader. A file it accepts is saved back byte for byte (the format has one way
// to write each list) and reads again as the same list; a file it refuses leaves the list as it
// was, except a cut record list, which keeps the whole records before the cut.
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "ui/Markers.h"

using namespace varnix;

namespace {

std::string Describe(const TSelectionMarkerList& List) {
  std::string Text;
  for (int32_t I = 0; I < List.Count(); ++I) {
    const TSelectionMarker* M = List.Markers(I);
    Text += std::to_string(M->Position().X) + "," + std::to_string(M->Position().Y) + "," +
            std::to_string(static_cast<int>(M->MarkerType())) + " ";
  }
  return Text;
}

std::string Saved(const TSelectionMarkerList& List) {
  std::ostringstream Out(std::ios::binary);
  List.SaveToStream(Out);
  return Out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Input(reinterpret_cast<const char*>(Data), Size);
  TSelectionMarkerList List;
  List.Add(Point(-7, 12345), mtBackground);  // what a refused file must leave in place
  const std::string Before = Describe(List);
  int32_t Notifications = 0;
  List.OnChange = [&Notifications](TObject*) { ++Notifications; };

  std::istringstream In(Input, std::ios::binary);
  try {
    List.LoadFromStream(In);
  } catch (const EMarkersFileError&) {
    FUZZ_CHECK(Describe(List) == Before, "a refused file changed the list to " + Describe(List));
    FUZZ_CHECK(Notifications == 0, "a refused file notified the list's owner");
    return 0;
  } catch (const EReadError&) {
    if (Size < static_cast<size_t>(MarkersFileHeaderSize)) {
      FUZZ_CHECK(Describe(List) == Before, "a cut header changed the list");
      return 0;
    }
    // A cut record list: the whole records before the cut are kept, in file order.
    const size_t Whole = (Size - MarkersFileHeaderSize) / MarkersFileRecordSize;
    FUZZ_CHECK(static_cast<size_t>(List.Count()) == Whole,
               "kept " + std::to_string(List.Count()) + " markers of " + std::to_string(Whole) + " whole records");
    const std::string Again = Saved(List);
    FUZZ_CHECK(Again.compare(MarkersFileHeaderSize, std::string::npos, Input, MarkersFileHeaderSize,
                             Whole * MarkersFileRecordSize) == 0,
               "the kept markers differ from the records in the file");
    FUZZ_CHECK(Notifications == 1, "a cut record list notified " + std::to_string(Notifications) + " times");
    return 0;
  }
  FUZZ_CHECK(Notifications == 1, "an accepted file notified " + std::to_string(Notifications) + " times");
  // The file's records, and nothing after them, are what the list saves; a count of 0 or less
  // loads nothing and is saved as 0.
  const std::string Out = Saved(List);
  const size_t Records = Out.size() - MarkersFileHeaderSize;
  FUZZ_CHECK(Out.size() <= Size && Input.compare(0, 12, Out, 0, 12) == 0 &&
                 Input.compare(MarkersFileHeaderSize, Records, Out, MarkersFileHeaderSize, Records) == 0,
             "saving the list read from a file does not give the file's records back");
  int32_t Count;
  std::memcpy(&Count, Data + 12, 4);
  FUZZ_CHECK(List.Count() == (Count > 0 ? Count : 0), "the list holds " + std::to_string(List.Count()) +
                                                          " markers for a count of " + std::to_string(Count));
  TSelectionMarkerList Again;
  std::istringstream In2(Out, std::ios::binary);
  Again.LoadFromStream(In2);
  FUZZ_CHECK(Describe(Again) == Describe(List), "a saved list reads back as " + Describe(Again));
  return 0;
}
