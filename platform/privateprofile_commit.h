// Commits of private-profile files: the changes are applied to the file as it stands under its
// lock, written to a temporary file beside it and renamed over it, so a crash leaves the old or
// the new file and two writers never undo each other's keys.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "platform/privateprofile.h"

namespace platform::profile {

// PrivateProfile::Commit (replacing = false) and CommitReplacing. storable: every change already
// passed ProfileText::CanStore (a document's keys do when set).
bool CommitChanges(const std::string& path, std::span<const ProfileText::ChangeView> changes,
                   std::shared_ptr<const ProfileText>* committed, bool replacing, bool storable = false);

// PrivateProfile::CopyWhole.
bool CopyWhole(const std::string& source, const std::string& destination);

// PrivateProfile::SetSyncCommits.
void SetSyncCommits(bool on);

}  // namespace platform::profile
