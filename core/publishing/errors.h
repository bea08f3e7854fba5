#pragma once
// Delivery errors: the one error record of the delivery commands, its JSON form, and
// every code and message they use. The front end branches on the code and shows the
// message unchanged; the service sends some of the same codes. Every text lives here
// once: take it from these constants, never type it again.
//
// No delivery text names a facility of another desktop, so none passes through
// util::platform_words.
#include <optional>
#include <string>
#include <string_view>

#include "core/util/json.h"
#include "core/util/outcome.h"

namespace quillo_core::publishing {

// A failed delivery step as the front end receives it.
struct PublishingError {
  std::string code;     // upper-case identifier, a local one below or the service's own
  std::string message;  // a sentence for the user; always a local text, never the service's
  bool retryable = false;                   // repeating the same step is safe and may succeed
  std::optional<std::string> request_id;    // the service's request id from its error answer
  std::optional<std::string> operation_id;  // the service's operation id from its error answer

  friend bool operator==(const PublishingError&, const PublishingError&) = default;
};

// A code and the message that goes with it: one row of the vocabulary.
struct ErrorText {
  std::string_view code;
  std::string_view message;
};

// A delivery result: the value, or the error that says why there is none.
template <class T>
using Delivery = util::Outcome<T, PublishingError>;

// Every local error: both texts copied, not retryable, no identifiers.
PublishingError failure(std::string_view code, std::string_view message);
PublishingError failure(ErrorText text);
// The one local error that is retryable: the service did not confirm a request, and
// its saved key will be reused when the user retries.
PublishingError network_unavailable();
// The connection broke while the answer arrived: as open an outcome as no answer at all.
PublishingError connection_lost();
// The service answered 502, 503 or 504 without an error of its own: retryable.
PublishingError service_unavailable();

// The JSON form: exactly code, message, retryable, request_id, operation_id in this
// order, an absent identifier written as null.
void to_json(util::ordered_json& out, const PublishingError& error);

// The local message for a usable code sent by the service.
std::string_view service_message(std::string_view service_code);
// True for the service codes that, on a publication start or restore answered without
// an operation id, mean the service refused the publication outright.
bool definitive_refusal(std::string_view service_code);

// The codes.
namespace code {
inline constexpr std::string_view kNoDocument = "NO_DOCUMENT";
inline constexpr std::string_view kVaultChanged = "VAULT_CHANGED";
inline constexpr std::string_view kLocalStateUnavailable = "LOCAL_STATE_UNAVAILABLE";
inline constexpr std::string_view kNotConnected = "NOT_CONNECTED";
inline constexpr std::string_view kInterrupted = "INTERRUPTED";
inline constexpr std::string_view kInvalidRequest = "INVALID_REQUEST";
inline constexpr std::string_view kInvalidDocument = "INVALID_DOCUMENT";
inline constexpr std::string_view kSourceConflict = "SOURCE_CONFLICT";
inline constexpr std::string_view kInvalidArticle = "INVALID_ARTICLE";
inline constexpr std::string_view kAssetInvalid = "ASSET_INVALID";
inline constexpr std::string_view kScopeRequired = "SCOPE_REQUIRED";
inline constexpr std::string_view kBindingMismatch = "BINDING_MISMATCH";
inline constexpr std::string_view kNoPendingOperation = "NO_PENDING_OPERATION";
inline constexpr std::string_view kOperationInProgress = "OPERATION_IN_PROGRESS";
inline constexpr std::string_view kLocalStateFull = "LOCAL_STATE_FULL";
inline constexpr std::string_view kInvalidResponse = "INVALID_RESPONSE";
inline constexpr std::string_view kServiceUnavailable = "SERVICE_UNAVAILABLE";
inline constexpr std::string_view kConnectionChanged = "CONNECTION_CHANGED";
inline constexpr std::string_view kArticleTooLarge = "ARTICLE_TOO_LARGE";
inline constexpr std::string_view kNetworkUnavailable = "NETWORK_UNAVAILABLE";
inline constexpr std::string_view kUnsafeRedirect = "UNSAFE_REDIRECT";
inline constexpr std::string_view kUploadUnconfirmed = "UPLOAD_UNCONFIRMED";
inline constexpr std::string_view kDeliveryFailed = "DELIVERY_FAILED";
// Codes only the service sends.
inline constexpr std::string_view kNotEntitled = "NOT_ENTITLED";
inline constexpr std::string_view kReviewStale = "REVIEW_STALE";
inline constexpr std::string_view kReviewRequired = "REVIEW_REQUIRED";
inline constexpr std::string_view kPreviewExpired = "PREVIEW_EXPIRED";
inline constexpr std::string_view kSiteUnsupported = "SITE_UNSUPPORTED";
inline constexpr std::string_view kTemplateChanged = "TEMPLATE_CHANGED";
inline constexpr std::string_view kProviderNotAllowed = "PROVIDER_NOT_ALLOWED";
}  // namespace code

// Messages that more than one row carries.
inline constexpr std::string_view kFolderUnavailableText = "The document folder is unavailable.";
inline constexpr std::string_view kDeliveryFailedText =
    "Orvane could not complete this delivery step. Your local document is preserved.";

// The local errors, by code.
inline constexpr ErrorText kNoDocumentOpen{code::kNoDocument, "Open a saved document before delivery."};

inline constexpr ErrorText kVaultUnavailable{code::kVaultChanged, kFolderUnavailableText};
inline constexpr ErrorText kVaultChangedDuringDelivery{code::kVaultChanged,
                                                       "The document folder changed during delivery."};
inline constexpr ErrorText kVaultChangedReturnToDocument{
    code::kVaultChanged,
    "The document folder changed during delivery. Return to the original document to check its status."};

inline constexpr ErrorText kLocalFolderUnavailable{code::kLocalStateUnavailable, kFolderUnavailableText};
inline constexpr ErrorText kLocalStateUnsafe{code::kLocalStateUnavailable,
                                             "Could not safely read or save this document's delivery state."};

inline constexpr ErrorText kConnectToDeliver{code::kNotConnected, "Connect Orvane to use delivery."};
inline constexpr ErrorText kReopenDelivery{code::kNotConnected, "Connection changed. Reopen delivery to continue."};
inline constexpr ErrorText kAuthorizationExpired{code::kNotConnected,
                                                 "Orvane authorization expired. Reconnect to continue."};

// The answers of a command whose work ended abnormally (the command table's rows).
inline constexpr ErrorText kDeliveryInterrupted{
    code::kInterrupted, "Delivery was interrupted. Reopen the panel to check its saved status."};
inline constexpr ErrorText kTargetInterrupted{code::kInterrupted, "Destination loading was interrupted."};
inline constexpr ErrorText kStatusInterrupted{code::kInterrupted, "Delivery status was interrupted."};
inline constexpr ErrorText kBindingInterrupted{code::kInterrupted, "Delivery state loading was interrupted."};
// The plain text of the delivery consent command, whose errors are not delivery errors.
inline constexpr std::string_view kConsentInterruptedText = "Delivery consent was interrupted.";

inline constexpr ErrorText kInvalidDeliveryRequest{code::kInvalidRequest, "Invalid delivery request."};
inline constexpr ErrorText kUnexpectedRequestField{code::kInvalidRequest, "Unexpected delivery request field."};
inline constexpr ErrorText kUnknownAction{code::kInvalidRequest, "Unknown delivery action."};
inline constexpr ErrorText kMissingResourceId{code::kInvalidRequest, "Missing delivery resource identifier."};
inline constexpr ErrorText kInvalidResourceId{code::kInvalidRequest, "Invalid delivery resource identifier."};
inline constexpr ErrorText kMissingRequestKey{code::kInvalidRequest,
                                              "A delivery operation needs its saved request key."};
inline constexpr ErrorText kArticleNotEncodable{code::kInvalidRequest, "Could not encode the article."};

inline constexpr ErrorText kNotOriginalDocument{
    code::kInvalidDocument, "Deliver the original saved document, not a canvas or internal file."};
inline constexpr ErrorText kArticleNotUtf8{code::kInvalidDocument, "The saved article is not UTF-8 text."};

inline constexpr ErrorText kSaveBeforeDelivery{code::kSourceConflict, "Save the document before preparing delivery."};
inline constexpr ErrorText kSavedDocumentChanged{code::kSourceConflict,
                                                 "The saved document changed. Save it and prepare delivery again."};
inline constexpr ErrorText kArticleChangedBeforeTransfer{code::kSourceConflict,
                                                         "The article changed before image transfer."};

inline constexpr ErrorText kDraftFirst{code::kInvalidArticle,
                                       "Create the private draft before uploading article images and body."};
inline constexpr ErrorText kArticleOverLimits{code::kInvalidArticle, "The article exceeds delivery limits."};

inline constexpr ErrorText kChooseRegularFile{code::kAssetInvalid,
                                              "Choose a regular file inside this document's folder."};
inline constexpr ErrorText kUploadEveryImage{
    code::kAssetInvalid, "Upload every referenced image for this document before preparing the revision."};
inline constexpr ErrorText kImageFormat{code::kAssetInvalid, "Only valid PNG, JPEG and WebP images can be delivered."};
inline constexpr ErrorText kImageNameTooLong{code::kAssetInvalid, "Image filename is too long."};
inline constexpr ErrorText kImageTooManyPixels{code::kAssetInvalid, "Image must be 40 megapixels or smaller."};
inline constexpr ErrorText kChooseLocalImage{code::kAssetInvalid, "Choose a local article image."};
inline constexpr ErrorText kImageNotReferenced{code::kAssetInvalid, "This image is not referenced by the saved article."};
inline constexpr ErrorText kTooManyImages{code::kAssetInvalid, "An article can include up to 30 images totaling 100 MB."};
inline constexpr ErrorText kUploadMismatch{code::kAssetInvalid,
                                           "The uploaded image did not match the saved local image."};
inline constexpr ErrorText kFileMissing{code::kAssetInvalid,
                                        "A document image is missing or is not a regular local file."};
inline constexpr ErrorText kFileNotRegularOrTooLarge{code::kAssetInvalid,
                                                     "The selected file is not regular or exceeds its size limit."};
inline constexpr ErrorText kFileGrew{code::kAssetInvalid, "The selected file exceeds its size limit."};
inline constexpr ErrorText kUploadInstructions{code::kAssetInvalid, "Invalid private image upload instructions."};
inline constexpr ErrorText kUploadDestination{code::kAssetInvalid, "Invalid private image upload destination."};
inline constexpr ErrorText kUploadNotSecure{code::kAssetInvalid,
                                            "Private image upload requires a secure public destination."};
inline constexpr ErrorText kUploadHeaders{code::kAssetInvalid, "Unsafe private image upload headers."};
inline constexpr ErrorText kUploadTransfer{code::kAssetInvalid, "Invalid private image transfer."};

inline constexpr ErrorText kEnableDeliveryAccess{code::kScopeRequired,
                                                 "Enable delivery access for this Orvane connection."};
inline constexpr ErrorText kEnableImageAccess{code::kScopeRequired, "Enable delivery access to upload article images."};

inline constexpr ErrorText kBindingOtherDocument{code::kBindingMismatch,
                                                 "This delivery state belongs to another document or destination."};
inline constexpr ErrorText kDraftNotBound{code::kBindingMismatch, "This cloud draft is not bound to the open document."};
inline constexpr ErrorText kOperationOtherDocument{code::kBindingMismatch,
                                                   "This publication operation belongs to another document."};
inline constexpr ErrorText kTargetChanged{code::kBindingMismatch,
                                          "The site's publication target changed. Select it again."};
inline constexpr ErrorText kRevisionOtherDestination{code::kBindingMismatch,
                                                     "Orvane returned a revision for another delivery destination."};
inline constexpr ErrorText kImageOtherDraft{code::kBindingMismatch, "This image belongs to another cloud draft."};

inline constexpr ErrorText kNothingToResume{code::kNoPendingOperation, "There is no saved publication to resume."};
inline constexpr ErrorText kNoSavedRetry{code::kNoPendingOperation,
                                         "This older delivery record has no saved retry request."};

inline constexpr ErrorText kCheckOutcomeFirst{
    code::kOperationInProgress, "Check the existing publication outcome before starting another operation."};

inline constexpr ErrorText kHistoryFull{code::kLocalStateFull,
                                        "This document's delivery history has reached its local limit."};

inline constexpr ErrorText kInvalidOrOversizedResponse{
    code::kInvalidResponse, "Orvane returned an invalid or oversized delivery response."};
inline constexpr ErrorText kResponseUnreadable{code::kInvalidResponse,
                                               "Delivery response exceeds its limit or could not be read."};
inline constexpr ErrorText kInvalidServiceResponse{code::kInvalidResponse,
                                                   "Orvane returned an invalid delivery response."};

inline constexpr ErrorText kOrganizationChanged{code::kConnectionChanged, "The Orvane organization changed."};
inline constexpr ErrorText kConnectionChangedText{code::kConnectionChanged, "The Orvane connection changed."};
inline constexpr ErrorText kConnectionChangedDuringDelivery{
    code::kConnectionChanged, "The Orvane connection changed while delivery was running."};
inline constexpr ErrorText kConnectionChangedBeforeTransfer{code::kConnectionChanged,
                                                            "The Orvane connection changed before image transfer."};
inline constexpr ErrorText kConnectionChangedDuringTransfer{code::kConnectionChanged,
                                                            "The connection changed during image transfer."};

inline constexpr ErrorText kArticleOverTransferLimit{code::kArticleTooLarge, "Article exceeds the 1 MB transfer limit."};

// Made only by network_unavailable() and connection_lost(), which mark them retryable.
inline constexpr ErrorText kRequestUnconfirmed{
    code::kNetworkUnavailable,
    "Orvane did not confirm the request. Your saved operation key will be reused when you retry."};
inline constexpr ErrorText kConnectionLost{
    code::kNetworkUnavailable,
    "The connection to Orvane was lost before its answer arrived. Your saved operation key will be reused when you "
    "retry."};
// Made only by service_unavailable(), which marks it retryable: a gateway or the service
// itself answered that it cannot serve now, without an error of the service's own.
inline constexpr ErrorText kServiceUnavailableText{
    code::kServiceUnavailable,
    "The Orvane service is unavailable at the moment. Your local document is preserved; try again shortly."};

inline constexpr ErrorText kRedirectRefused{code::kUnsafeRedirect,
                                            "Orvane redirected the delivery request. No credentials were forwarded."};
inline constexpr ErrorText kUploadNotConfirmed{
    code::kUploadUnconfirmed, "Image upload was not confirmed. Retry this image; the article remains local."};
// A service error answer without a usable code.
inline constexpr ErrorText kStepFailed{code::kDeliveryFailed, kDeliveryFailedText};

// The local messages of the service's own codes; any other usable code gets
// kDeliveryFailedText (service_message).
inline constexpr ErrorText kServiceMessages[] = {
    {code::kNotEntitled, "Delivery is not enabled for this workspace."},
    {code::kReviewStale, "The article changed. Prepare a new preview and review."},
    {code::kScopeRequired, "Enable delivery access for this connection."},
    {code::kReviewRequired, "This revision needs review before publication."},
    {code::kSourceConflict, "The destination changed. Review the current version before retrying."},
    {code::kPreviewExpired, "Prepare a fresh site preview."},
    {code::kSiteUnsupported, "This site does not support connected delivery yet."},
    {code::kOperationInProgress, "A publication is already running. Check its status."},
};

// The service codes that refuse a publication outright (definitive_refusal).
inline constexpr std::string_view kDefinitiveRefusals[] = {
    code::kNotEntitled,    code::kReviewStale,     code::kAssetInvalid,
    code::kScopeRequired,  code::kReviewRequired,  code::kPreviewExpired,
    code::kSiteUnsupported, code::kTemplateChanged, code::kProviderNotAllowed,
};

}  // namespace quillo_core::publishing
