// The main window's radio panels, one tool window per stream, kept across their closes.
#pragma once

#include "app/core/radioentry.h"
#include "app/core/radiopanelpresenter.h"

#include <array>
#include <cstdint>

class TQm48P3RadioMMIForm;
class progqm48class;

// The main window's radio panels: at most one per stream, made on the first open, kept while
// hidden, freed by the clean-up.
class TQm48P3RadioPanels {
public:
    // cardClass is read at every call: the card access object may be freed and made anew.
    explicit TQm48P3RadioPanels(progqm48class* const* cardClass);
    ~TQm48P3RadioPanels();
    TQm48P3RadioPanels(const TQm48P3RadioPanels&) = delete;
    TQm48P3RadioPanels& operator=(const TQm48P3RadioPanels&) = delete;

    // Made when missing (without a parent: a tool window), shown, to the front, refreshed.
    void Open(int32_t stream);
    bool Exists(int32_t stream) const { return Panel(stream) != nullptr; }
    bool Visible(int32_t stream) const;
    void Refresh(int32_t stream);
    void RefreshLive(int32_t stream);
    void ToFront(int32_t stream);
    // Each shown panel's place into the options, as the window system has it now.
    void KeepPlaces();
    void HideAll();
    void FreeAll();
    void ApplyColors();
    TQm48P3RadioMMIForm* Panel(int32_t stream) const;

private:
    progqm48class* const* cardClass_;
    CardClassRadioPanelCard card_;
    CardClassEntryAccess entryCard_;
    std::array<TQm48P3RadioMMIForm*, MaxStreams> panels_{};
};
