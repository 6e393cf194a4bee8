/*
 * Makes one plug-in call for a host command and words its answer. CallPlugin takes the Selection
 * or Filter entry point from the bundle, hands it the session's matching record, and returns the
 * result the plug-in wrote. Data starts at 0, and the same variable goes to every selector of one
 * call. PluginResultMessage turns a failing result into text, converting the plug-in's 8-bit error
 * string from Latin-1.
 */
#include "host/HostCall.h"

#include "common/LogFile.h"
#include "common/TextEncoding.h"

namespace varnix {

int16_t CallPlugin(const TPluginBundle& Bundle, THostSession& Session, THostCommand Command) {
  int16_t Result = noErr;
  intptr_t Data = 0;
  switch (Command) {
    case hcAbout:
      Bundle.Entry(ekSelection)(selectionSelectorAbout, Session.About(), &Data, &Result);
      break;
    case hcSelect:
      Bundle.Entry(ekSelection)(selectionSelectorExecute, Session.Selection(), &Data, &Result);
      break;
    case hcFilter: {
      const PluginEntryProc Entry = Bundle.Entry(ekFilter);
      FilterRecord* Record = Session.Filter();
      Entry(filterSelectorPrepare, Record, &Data, &Result);
      if (Result == noErr) {
        Entry(filterSelectorStart, Record, &Data, &Result);
        // Runs after start whatever start answered; finish follows only when start succeeded.
        Session.Finish();
        if (Result == noErr) Entry(filterSelectorFinish, Record, &Data, &Result);
      }
      break;
    }
  }
  return Result;
}

std::string PluginResultMessage(int16_t Result, const std::string& ErrorString) {
  switch (Result) {
    case errReportString:
      return ErrorString.empty() ? std::string("the plug-in reported an error without a message")
                                 : Latin1ToUtf8(ErrorString);
    case selectionBadParameters:
      return "Bad parameters";
    case selectionBadMode:
      return "Image mode not supported";
    case filterBadMode:
      return "the plug-in does not support this image mode";
    case memFullErr:
      return "not enough memory";
    case paramErr:
      return "bad parameters";
    default:
      return Format("the plug-in failed with result %d", Result);
  }
}

}  // namespace varnix
