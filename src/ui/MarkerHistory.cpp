/*
 * Records marker-list snapshots (position and kind of each marker, in list order) on an undo deque
 * and a redo vector; BeginAction and EndAction capture the state before an action and push it only
 * if the list then differs, and Undo and Redo swap the list with the top snapshot, moving the
 * current state onto the other stack.
 */
#include "ui/MarkerHistory.h"

#include <algorithm>

namespace varnix {

TMarkerHistory::TState TMarkerHistory::Capture(const TSelectionMarkerList& List) {
  TState S;
  S.reserve(static_cast<size_t>(List.Count()));
  for (int32_t I = 0; I < List.Count(); ++I) S.push_back({List.Markers(I)->Position(), List.Markers(I)->MarkerType()});
  return S;
}

void TMarkerHistory::BeginAction(const TSelectionMarkerList& List) {
  // Only the outermost BeginAction captures; nested ones just count.
  if (FDepth++ == 0) FPending = Capture(List);
}

void TMarkerHistory::EndAction(const TSelectionMarkerList& List) {
  // An EndAction without a BeginAction is ignored, and inner ones only decrement.
  if (FDepth == 0 || --FDepth > 0) return;
  // Order counts: the same markers in another order make a step.
  if (Capture(List) == FPending) return;
  PushUndo(std::move(FPending));
  FRedo.clear();
  Changed();
}

void TMarkerHistory::PushUndo(TState State) {
  FUndo.push_back(std::move(State));
  while (FUndo.size() > Limit) FUndo.pop_front();
}

void TMarkerHistory::Restore(TSelectionMarkerList& List, const TState& State, const TState& Previous) {
  // Which markers come back: each marker of Previous accounts for one equal marker of State.
  std::vector<bool> Back(State.size(), true);
  // Example: State {A, B, B} and Previous {B} select A and the second B, since the one B of
  // Previous accounts for one B only.
  std::vector<bool> Used(Previous.size(), false);
  for (size_t I = 0; I < State.size(); ++I)
    for (size_t J = 0; J < Previous.size(); ++J)
      if (!Used[J] && Previous[J] == State[I]) {
        Used[J] = true;
        Back[I] = false;
        break;
      }
  List.BeginUpdate();
  try {
    List.Clear();
    for (const TMarkerState& M : State) List.Add(M.Position, M.MarkerType);
    for (size_t I = 0; I < State.size(); ++I) List.Markers(static_cast<int32_t>(I))->SetSelected(Back[I]);
  } catch (...) {
    List.EndUpdate();
    throw;
  }
  List.EndUpdate();
}

bool TMarkerHistory::Undo(TSelectionMarkerList& List) {
  if (FUndo.empty()) return false;
  TState Current = Capture(List);
  TState Target = std::move(FUndo.back());
  FUndo.pop_back();
  Restore(List, Target, Current);
  FRedo.push_back(std::move(Current));
  Changed();
  return true;
}

bool TMarkerHistory::Redo(TSelectionMarkerList& List) {
  if (FRedo.empty()) return false;
  TState Current = Capture(List);
  TState Target = std::move(FRedo.back());
  FRedo.pop_back();
  Restore(List, Target, Current);
  PushUndo(std::move(Current));
  Changed();
  return true;
}

void TMarkerHistory::Clear() {
  FUndo.clear();
  FRedo.clear();
  FDepth = 0;
  Changed();
}

}  // namespace varnix
