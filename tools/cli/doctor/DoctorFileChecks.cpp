// The installed files: this product's, of one version, signed by one signer.

#include "tools/cli/doctor/DoctorChecks.h"
#include "tools/cli/doctor/DoctorJudgement.h"

#include <map>
#include <string>

namespace Sorvane::Cli::Doctor {
namespace {

constexpr char kGroup[] = "Files";

// Trust results that say the provider cannot judge a signature here at all, rather than
// that a signature is bad.
bool ProviderCannotJudge(std::uint32_t result) {
  switch (result) {
    case 0x800B0001:  // TRUST_E_PROVIDER_UNKNOWN
    case 0x800B0002:  // TRUST_E_ACTION_UNKNOWN
    case 0x800B0003:  // TRUST_E_SUBJECT_FORM_UNKNOWN
    case 0x80004001:  // E_NOTIMPL
      return true;
    default:
      return false;
  }
}

// Of the provider's one result for "no signature", the last errors that mean the file carries
// none: the file itself, its form or its provider has no signature to offer. Any other means a
// signature that is there and not valid, or a file that could not be opened.
bool NoSignatureAtAll(std::uint32_t lastError) {
  return lastError == kTrustNoSignature || lastError == kTrustSubjectFormUnknown || lastError == kTrustProviderUnknown;
}

// The value that most files in `byFile` share; on a tie, the one `preferred` has.
std::string MostCommon(const std::map<std::string, std::string>& byFile, const std::string& preferred) {
  std::map<std::string, int> counts;
  for (const auto& [file, value] : byFile) ++counts[value];
  std::string best;
  int bestCount = 0;
  for (const auto& [value, count] : counts) {
    const bool preferredTie = count == bestCount && byFile.count(preferred) && byFile.at(preferred) == value;
    if (count > bestCount || preferredTie) {
      best = value;
      bestCount = count;
    }
  }
  return best;
}

}  // namespace

std::vector<CheckResult> CheckFiles(Queries& queries, const Expectations& e) {
  std::map<std::string, VersionAnswer> versions;
  std::map<std::string, std::string> versionOf;  // of the files that are this product's
  for (const std::string& file : e.installedFiles) {
    const VersionAnswer answer = queries.FileVersion(e.installFolder + "\\" + file);
    versions[file] = answer;
    if (answer.error == kNoError && answer.productName == e.productName && SamePath(answer.originalFilename, file)) {
      versionOf[file] = answer.fileVersion;
    }
  }
  // The files are judged against one another: a file from another build stands out from the
  // rest, whichever of them it is.
  const std::string version = MostCommon(versionOf, e.serviceProgram);

  std::vector<CheckResult> rows;
  for (const std::string& file : e.installedFiles) {
    const VersionAnswer& answer = versions[file];
    CheckResult row{kGroup, file + " version", e.productName + (version.empty() ? "" : " " + version), {}, {}, {}};
    if (answer.error == kErrorFileNotFound || answer.error == kErrorPathNotFound) {
      rows.push_back(Problem(row, "missing", e.reinstallFix));
    } else if (answer.error == kErrorAccessDenied) {
      rows.push_back(CannotTellFrom(row, answer.error, "reading the version resource"));
    } else if (answer.error != kNoError) {
      rows.push_back(Problem(row, "no version resource (error " + std::to_string(answer.error) + ")", e.reinstallFix));
    } else if (!versionOf.count(file)) {
      rows.push_back(Problem(row,
                             "another program's file (" + answer.productName + ", " + answer.originalFilename + " " +
                                 answer.fileVersion + ")",
                             e.reinstallFix));
    } else if (answer.fileVersion != version) {
      rows.push_back(Problem(row, e.productName + " " + answer.fileVersion + ", unlike the others", e.reinstallFix));
    } else {
      rows.push_back(Ok(row, e.productName + " " + answer.fileVersion));
    }
  }

  std::map<std::string, SignatureAnswer> signatures;
  std::map<std::string, std::string> signerOf;  // of the validly signed files
  for (const std::string& file : e.installedFiles) {
    const ErrorCode versionError = versions[file].error;
    if (versionError == kErrorFileNotFound || versionError == kErrorPathNotFound) continue;
    const SignatureAnswer answer = queries.Signature(e.installFolder + "\\" + file);
    signatures[file] = answer;
    if (answer.trustResult == 0) signerOf[file] = answer.signer;
  }
  const std::string signer = MostCommon(signerOf, e.serviceProgram);
  const bool anySigned = !signerOf.empty();

  for (const std::string& file : e.installedFiles) {
    CheckResult row{kGroup, file + " signature",
                    anySigned ? "a valid signature by " + signer : "a valid signature, or unsigned on a development build",
                    {}, {}, {}};
    const auto found = signatures.find(file);
    if (found == signatures.end()) {
      rows.push_back(CannotTell(row, "the file is missing"));
      continue;
    }
    const SignatureAnswer& answer = found->second;
    if (answer.trustResult == 0) {
      if (answer.signer == signer) {
        rows.push_back(Ok(row, "valid, signed by " + answer.signer));
      } else {
        rows.push_back(Problem(row, "valid, but signed by " + answer.signer + ", unlike the others", e.reinstallFix));
      }
    } else if (answer.trustResult == kTrustNoSignature && !NoSignatureAtAll(answer.lastError)) {
      if (answer.lastError == kErrorAccessDenied) {
        rows.push_back(CannotTellFrom(row, answer.lastError, "reading the file's signature"));
      } else {
        rows.push_back(Problem(row,
                               "a signature that is not valid, or a file that could not be read (" +
                                   Hex(answer.trustResult) + ", last error " + Hex(answer.lastError) + ")",
                               e.reinstallFix));
      }
    } else if (answer.trustResult == kTrustNoSignature) {
      if (anySigned) {
        rows.push_back(Problem(row, "unsigned, while the others are signed", e.reinstallFix));
      } else {
        row.verdict = Verdict::Unsigned;
        row.found = "unsigned";
        rows.push_back(row);
      }
    } else if (ProviderCannotJudge(answer.trustResult)) {
      rows.push_back(CannotTell(row, "the trust provider cannot judge signatures here (" + Hex(answer.trustResult) + ")"));
    } else {
      rows.push_back(Problem(row, "not valid (" + Hex(answer.trustResult) + ")", e.reinstallFix));
    }
  }
  return rows;
}

}  // namespace Sorvane::Cli::Doctor
