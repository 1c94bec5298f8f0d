/*
 * Keeps at most one radio panel per stream in a fixed array, made on the first Open and reused
 * afterwards, and passes the main window's refresh, front, colour and place calls on to whichever
 * panels exist. Every lookup goes through Panel, which turns an out-of-range stream into null, so
 * the forwarding calls do nothing for a stream without a panel. FreeAll saves the shown panels'
 * places before hiding and freeing them, and defers each delete while a nested loop is running.
 */
#include "app/windows/tqm48p3radiopanels.h"

#include "app/windows/tqm48p3radiommiform.h"
#include "common/gui/nestedloop.h"

TQm48P3RadioPanels::TQm48P3RadioPanels(progqm48class* const* cardClass)
    : cardClass_(cardClass), card_(cardClass), entryCard_(cardClass)
{
}

TQm48P3RadioPanels::~TQm48P3RadioPanels() { FreeAll(); }

TQm48P3RadioMMIForm* TQm48P3RadioPanels::Panel(int32_t stream) const
{
    return stream >= 0 && stream < MaxStreams ? panels_[stream] : nullptr;
}

void TQm48P3RadioPanels::Open(int32_t stream)
{
    // Nothing is made while no card access object exists; cardClass_ is dereferenced here, at each
    // open, so a card object made anew is picked up.
    if (stream < 0 || stream >= MaxStreams || cardClass_ == nullptr || *cardClass_ == nullptr)
        return;
    TQm48P3RadioMMIForm*& panel = panels_[stream];
    // A new panel gets no show() call here; only a kept, possibly hidden, panel is shown again.
    if (panel == nullptr) {
        // The stream splits into radio and card: with 4 radios per card, stream 6 would be radio 2
        // of card 1.
        panel = new TQm48P3RadioMMIForm(nullptr, stream % RadiosPerCard, stream / RadiosPerCard, stream, card_,
                                        &entryCard_);
    } else {
        panel->show();
    }
    ToFront(stream);
    panel->RefreshRadioPanel();
}

bool TQm48P3RadioPanels::Visible(int32_t stream) const
{
    const TQm48P3RadioMMIForm* panel = Panel(stream);
    return panel != nullptr && panel->isVisible();
}

void TQm48P3RadioPanels::Refresh(int32_t stream)
{
    if (TQm48P3RadioMMIForm* panel = Panel(stream))
        panel->RefreshRadioPanel();
}

void TQm48P3RadioPanels::RefreshLive(int32_t stream)
{
    if (TQm48P3RadioMMIForm* panel = Panel(stream))
        panel->RefreshRadioPanelLive();
}

void TQm48P3RadioPanels::ToFront(int32_t stream)
{
    if (TQm48P3RadioMMIForm* panel = Panel(stream)) {
        panel->raise();
        panel->activateWindow();
    }
}

void TQm48P3RadioPanels::KeepPlaces()
{
    for (TQm48P3RadioMMIForm* panel : panels_)
        if (panel != nullptr && panel->isVisible())
            panel->FormDeactivate();
}

void TQm48P3RadioPanels::HideAll()
{
    KeepPlaces();  // a hidden window has no place to read
    for (TQm48P3RadioMMIForm* panel : panels_)
        if (panel != nullptr)
            panel->hide();
}

void TQm48P3RadioPanels::FreeAll()
{
    // Places are read first, while the panels are still visible, since KeepPlaces skips hidden
    // panels.
    KeepPlaces();
    for (TQm48P3RadioMMIForm*& panel : panels_) {
        if (panel == nullptr)
            continue;
        panel->hide();
        // A handler of the panel may still be on the stack under a nested loop: free it once
        // that loop has unwound.
        if (NestedLoopDepth() > 0)
            panel->deleteLater();
        else
            delete panel;
        // The slot is cleared in both cases, so a later Open makes a fresh panel.
        panel = nullptr;
    }
}

void TQm48P3RadioPanels::ApplyColors()
{
    for (TQm48P3RadioMMIForm* panel : panels_)
        if (panel != nullptr)
            panel->ApplyRadioPanelColors();
}
