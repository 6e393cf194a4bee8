/*
 * Tests component ownership and removal. An owner frees the components it owns, which in turn free
 * their own. Removal reaches a component outside the owner only if that component asked for it
 * with FreeNotification, while components under the same owner hear of it through the owner. Names
 * are unique without regard to case among an owner's components. A control may free itself from
 * its own click handler.
 */
#include <gtest/gtest.h>

#include "platform/vcl/Automation.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "VclTestSupport.h"

namespace varnix {
namespace {

// Counts its own destruction and remembers the removal notifications it gets.
class TProbe : public TComponent {
 public:
  TProbe(TComponent* Owner, int* Destroyed) : TComponent(Owner), FDestroyed(Destroyed) {}
  ~TProbe() override { ++*FDestroyed; }
  TComponent* Watched = nullptr;
  void Watch(TComponent* C) {
    Watched = C;
    // Outside shares no owner with B, so it must ask B directly to call its Notification when B
    // goes.
    C->FreeNotification(this);
  }

 protected:
  void Notification(TComponent* C, TOperation Op) override {
    TComponent::Notification(C, Op);
    // The base class runs first; then the pointer is cleared on opRemove, so Watched never
    // dangles.
    if (Op == opRemove && C == Watched) Watched = nullptr;
  }

 private:
  int* FDestroyed;
};

TEST(ComponentTest, OwnerFreesItsComponentsAndNotifiesWatchers) {
  int Destroyed = 0;
  TOwned<TComponent> Root(new TComponent(nullptr));
  auto* A = new TProbe(Root.get(), &Destroyed);
  auto* B = new TProbe(Root.get(), &Destroyed);
  new TProbe(A, &Destroyed);  // grandchild owned by A
  TOwned<TProbe> Outside(new TProbe(nullptr, &Destroyed));
  Outside->Watch(B);
  ASSERT_EQ(Root->ComponentCount(), 2);
  // Freeing B destroys it, takes it off Root's list and tells Outside.
  Free(B);
  EXPECT_EQ(Destroyed, 1);
  EXPECT_EQ(Outside->Watched, nullptr) << "a watcher must hear of the removal";
  EXPECT_EQ(Root->ComponentCount(), 1);
  Root.reset();
  // A and its own component go with the root; Outside has no owner and is freed later by its
  // TOwned.
  EXPECT_EQ(Destroyed, 3) << "A and its own component go with the root";
}

TEST(ComponentTest, SiblingsHearOfRemovalThroughTheOwner) {
  int Destroyed = 0;
  TOwned<TComponent> Root(new TComponent(nullptr));
  auto* Watcher = new TProbe(Root.get(), &Destroyed);
  auto* Target = new TProbe(Root.get(), &Destroyed);
  Watcher->Watched = Target;  // no FreeNotification: same owner
  Free(Target);
  EXPECT_EQ(Watcher->Watched, nullptr);
}

TEST(ComponentTest, NamesAreUniqueAmongTheOwnersComponents) {
  TOwned<TComponent> Root(new TComponent(nullptr));
  auto* A = new TComponent(Root.get());
  auto* B = new TComponent(Root.get());
  A->SetName("MainForm");
  try {
    // Only the case differs from MainForm, and that is still refused.
    B->SetName("mainform");
    FAIL() << "a duplicate name (in any case) must be refused";
  } catch (EComponentError& E) {
    EXPECT_EQ(E.Message(), "A component named mainform already exists");
  }
  // SetUniqueName appends _1, _2 and so on until the name is free; FindComponent also ignores
  // case.
  B->SetUniqueName("MainForm");
  EXPECT_EQ(B->Name(), "MainForm_1");
  auto* C = new TComponent(Root.get());
  C->SetUniqueName("MainForm");
  EXPECT_EQ(C->Name(), "MainForm_2");
  EXPECT_EQ(Root->FindComponent("MAINFORM_1"), B);
  // A name that starts with a digit is refused.
  EXPECT_THROW(C->SetName("1bad"), EComponentError);
}

TEST(ComponentTest, FreeingAControlFromItsOwnHandlerIsSafe) {
  Application->SetBackend(bkHeadless);
  TOwned<TForm> Form(new TForm(nullptr));
  auto* Button = new TButton(Form.get());
  Button->SetParent(Form.get());
  Button->SetBounds(10, 10, 80, 25);
  int Clicks = 0;
  Button->OnClick = [&](TObject* Sender) {
    ++Clicks;
    // The button is freed while its own click is still being dispatched; the loop must survive,
    // and the form ends with no controls.
    Free(static_cast<TButton*>(Sender));
  };
  Form->Show();
  Application->Automation().QueueMouseClick(Button, 5, 5);
  Application->ProcessMessages();
  EXPECT_EQ(Clicks, 1);
  EXPECT_EQ(Form->ControlCount(), 0);
  Form->Hide();
}

}  // namespace
}  // namespace varnix
