// Access to the process-wide credential secrets for the helpers.
#pragma once

#include <encrypt/sdk_encrypt.h>

namespace orvo::encrypt {

// Copies the installed secrets into *out; false when none are installed.
bool SnapshotCredentialSecrets(CredentialSecrets* out) noexcept;

// A snapshot that wipes itself.
struct SecretsSnapshot {
    CredentialSecrets value;
    bool loaded = SnapshotCredentialSecrets(&value);
    ~SecretsSnapshot();
};

}  // namespace orvo::encrypt
