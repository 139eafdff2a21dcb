/*
 * Answers the doctor's queries with fresh Windows calls; no state is kept between them, so they
 * can run in any order, and two answers may describe different moments.
 */
#pragma once

// The doctor's questions, put to Windows.

#include "tools/cli/doctor/DoctorQueries.h"

namespace Sorvane::Cli::Doctor {

class SystemQueries final : public Queries {
 public:
  KnownFoldersAnswer KnownFolders() override;
  ServiceConfigAnswer ServiceConfig(const std::string& name) override;
  ServiceStatusAnswer ServiceStatus(const std::string& name) override;
  FailureActionsAnswer FailureActions(const std::string& name) override;
  NumberAnswer FailureActionsFlag(const std::string& name) override;
  NumberAnswer PreshutdownTimeout(const std::string& name) override;
  VersionAnswer FileVersion(const std::string& path) override;
  // The signer is read only when the trust result is 0; otherwise it stays empty.
  SignatureAnswer Signature(const std::string& path) override;
  SecurityAnswer FileSecurity(const std::string& path) override;
  SecurityProbeAnswer ProbeFileSecurity() override;
  PathAttributesAnswer PathAttributes(const std::string& path) override;
  // If the server's process id is found but its program can't be named, serverImage stays empty
  // and no error is set.
  PipeAnswer Pipe(const std::string& name) override;
  SecurityAnswer ScratchPipeSecurity() override;
  TextAnswer ServiceSid(const std::string& name) override;
  TextAnswer MachineRegistryText(const std::string& key, const std::string& value) override;
};

}  // namespace Sorvane::Cli::Doctor
