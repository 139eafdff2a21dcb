#pragma once

// What `sorvane-cli doctor` asks the system, and what the system answered, error codes
// included. Every judgement is made above this interface, in code that builds and is tested
// on any platform; an implementation only passes on what the calls returned. A query never
// changes anything it looks at.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Sorvane::Cli::Doctor {

// The system's error code of a query, 0 when it succeeded. The Windows codes the checks read
// are named here so that the checks need no system header.
using ErrorCode = std::uint32_t;
inline constexpr ErrorCode kNoError = 0;
inline constexpr ErrorCode kErrorFileNotFound = 2;
inline constexpr ErrorCode kErrorPathNotFound = 3;
inline constexpr ErrorCode kErrorAccessDenied = 5;
inline constexpr ErrorCode kErrorInvalidLevel = 124;
inline constexpr ErrorCode kErrorPipeBusy = 231;
inline constexpr ErrorCode kErrorServiceSpecific = 1066;
inline constexpr ErrorCode kErrorServiceDoesNotExist = 1060;
inline constexpr ErrorCode kErrorResourceTypeNotFound = 1813;

// The service manager's numbers, as its queries return them.
inline constexpr std::uint32_t kServiceOwnProcess = 0x10;
inline constexpr std::uint32_t kServiceAutoStart = 2;
inline constexpr std::uint32_t kAcceptStop = 0x1;
inline constexpr std::uint32_t kAcceptPreshutdown = 0x100;
enum class ServiceState : std::uint32_t {
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
  ContinuePending = 5,
  PausePending = 6,
  Paused = 7,
};

struct ServiceConfigAnswer {
  ErrorCode error = kNoError;
  std::uint32_t serviceType = 0;
  std::uint32_t startType = 0;
  std::string binaryPath;
  std::string account;
};

struct ServiceStatusAnswer {
  ErrorCode error = kNoError;
  std::uint32_t state = 0;
  std::uint32_t controlsAccepted = 0;
  std::uint32_t win32ExitCode = 0;
  std::uint32_t serviceSpecificExitCode = 0;
  std::uint32_t processId = 0;
};

struct FailureAction {
  std::uint32_t type = 0;  // SC_ACTION_TYPE
  std::uint32_t delayMs = 0;
};

struct FailureActionsAnswer {
  ErrorCode error = kNoError;
  std::uint32_t resetPeriodSeconds = 0;
  std::vector<FailureAction> actions;
};

struct NumberAnswer {
  ErrorCode error = kNoError;
  std::uint32_t value = 0;
};

struct TextAnswer {
  ErrorCode error = kNoError;
  std::string text;
};

// A file's version resource.
struct VersionAnswer {
  ErrorCode error = kNoError;  // kErrorResourceTypeNotFound: the file has none
  std::string fileVersion;     // "major.minor.patch.build" of its fixed part
  std::string productName;
  std::string companyName;
  std::string originalFilename;
};

// An embedded signature as the trust provider judged it.
struct SignatureAnswer {
  // 0: valid; otherwise the provider's result, e.g. 0x800B0100 (no signature) or
  // 0x80096010 (the file changed after it was signed).
  std::uint32_t trustResult = 0;
  std::string signer;  // the signing certificate's subject, when one could be read
  // The thread's last error right after a result of kTrustNoSignature: the provider gives
  // that one result for a file without a signature, for a signature that is there and not
  // valid, and for a file it could not open, and tells them apart only here.
  std::uint32_t lastError = 0;
};
inline constexpr std::uint32_t kTrustNoSignature = 0x800B0100;           // TRUST_E_NOSIGNATURE
inline constexpr std::uint32_t kTrustSubjectFormUnknown = 0x800B0003;    // TRUST_E_SUBJECT_FORM_UNKNOWN
inline constexpr std::uint32_t kTrustProviderUnknown = 0x800B0001;       // TRUST_E_PROVIDER_UNKNOWN

// One entry of an access list as the system keeps it.
struct AccessEntry {
  enum class Kind { Allow, Deny, Other };
  Kind kind = Kind::Other;
  std::uint8_t flags = 0;  // ACE flags: inheritance, INHERITED_ACE, INHERIT_ONLY_ACE (0x08)
  std::uint32_t mask = 0;
  std::string sid;  // "S-1-5-32-545"
};

struct SecurityAnswer {
  ErrorCode error = kNoError;
  std::string sddl;   // owner and DACL, as the system writes them in SDDL
  std::string owner;  // SID
  bool daclPresent = true;  // false: a null DACL, which lets everyone do everything
  std::vector<AccessEntry> dacl;
};

// What a scratch folder of the querying user reads back after it was given an access list.
struct SecurityProbeAnswer {
  ErrorCode error = kNoError;  // a step of the probe failed
  std::string given;           // the DACL set, SDDL
  std::string readBack;        // the DACL read back, SDDL
};

struct PathAttributesAnswer {
  ErrorCode error = kNoError;
  bool directory = false;
  bool reparsePoint = false;
};

// The service's pipe as one client connection sees it, opened for reading only and neither
// read from nor written to.
struct PipeAnswer {
  ErrorCode error = kNoError;  // of opening the pipe
  std::uint32_t serverProcessId = 0;
  ErrorCode serverProcessError = kNoError;
  std::string serverImage;  // the serving process's program, when it can be named
  SecurityAnswer security;
};

struct KnownFoldersAnswer {
  ErrorCode error = kNoError;
  std::string programFiles;  // the 64-bit Program Files
  std::string programData;
};

class Queries {
 public:
  virtual ~Queries() = default;

  virtual KnownFoldersAnswer KnownFolders() = 0;

  // The service manager, about the service `name`.
  virtual ServiceConfigAnswer ServiceConfig(const std::string& name) = 0;
  virtual ServiceStatusAnswer ServiceStatus(const std::string& name) = 0;
  virtual FailureActionsAnswer FailureActions(const std::string& name) = 0;
  virtual NumberAnswer FailureActionsFlag(const std::string& name) = 0;
  virtual NumberAnswer PreshutdownTimeout(const std::string& name) = 0;

  virtual VersionAnswer FileVersion(const std::string& path) = 0;
  virtual SignatureAnswer Signature(const std::string& path) = 0;

  virtual SecurityAnswer FileSecurity(const std::string& path) = 0;
  virtual SecurityProbeAnswer ProbeFileSecurity() = 0;
  // Of the path itself, not of what a link at it points to.
  virtual PathAttributesAnswer PathAttributes(const std::string& path) = 0;

  virtual PipeAnswer Pipe(const std::string& name) = 0;
  // The security a pipe of the querying process gets when it is made without a descriptor,
  // as the service makes its own.
  virtual SecurityAnswer ScratchPipeSecurity() = 0;

  // The SID of the service's own account ("NT SERVICE\\<name>"), as text.
  virtual TextAnswer ServiceSid(const std::string& name) = 0;

  // A value below HKEY_LOCAL_MACHINE, with environment variables expanded.
  virtual TextAnswer MachineRegistryText(const std::string& key, const std::string& value) = 0;
};

}  // namespace Sorvane::Cli::Doctor
