// The undo and redo history of the marker list: one step per user action (a marker added, one
// whole drag gesture, the selected markers deleted, all cleared, a markers file opened).
//
// An action is bracketed by BeginAction and EndAction on the list it changes; the state before it
// becomes an undo step only when the action changed a marker's position or kind or the number of
// markers (selecting alone is no step), and a new step drops the redo steps. Undo and Redo put the
// list back into the state of a step in one change notification of the list, and select exactly
// the markers that came back (those the state from before the undo or redo did not hold); the
// state left becomes a step the other way. The history keeps at most Limit undo steps, dropping
// the oldest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "ui/Markers.h"

namespace varnix {

class TMarkerHistory {
 public:
  explicit TMarkerHistory(size_t ALimit = 200) : Limit(ALimit) {}

  // Remembers the list's state before an action. Brackets nest: only the outermost one counts.
  void BeginAction(const TSelectionMarkerList& List);
  // Ends the action: a step when the list changed since the outermost BeginAction.
  void EndAction(const TSelectionMarkerList& List);

  bool CanUndo() const { return !FUndo.empty(); }
  bool CanRedo() const { return !FRedo.empty(); }
  // Returns false (and changes nothing) when there is nothing to undo or redo.
  bool Undo(TSelectionMarkerList& List);
  bool Redo(TSelectionMarkerList& List);
  // Forgets every step (a new document).
  void Clear();

  // Called whenever a step is added, taken back or done again, or the history is cleared.
  std::function<void()> OnChange;

  size_t UndoCount() const { return FUndo.size(); }
  size_t RedoCount() const { return FRedo.size(); }
  const size_t Limit;

 private:
  struct TMarkerState {
    TPoint Position;
    TSelectionMarkerType MarkerType;
    friend bool operator==(const TMarkerState&, const TMarkerState&) = default;
  };
  using TState = std::vector<TMarkerState>;

  static TState Capture(const TSelectionMarkerList& List);
  // Puts the list into State in one notification, selecting the markers Previous did not hold.
  static void Restore(TSelectionMarkerList& List, const TState& State, const TState& Previous);
  void PushUndo(TState State);
  void Changed() {
    if (auto H = OnChange) H();
  }

  std::deque<TState> FUndo;
  std::vector<TState> FRedo;
  TState FPending;
  int32_t FDepth = 0;
};

}  // namespace varnix
