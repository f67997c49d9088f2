// PAM is used only when the owner is asked to authenticate; it and the
// audit libraries it brings are opened then rather than linked. The
// functions below are the part of libpam's interface Authentication uses;
// each hands its call to the library once it is open, or fails as PAM
// reports a system error when it cannot be opened. They are hidden (see
// LateLibrary.h).
#include "platform/LateLibrary.h"

#pragma GCC visibility push(hidden)
#include <security/pam_appl.h>

#define VP_PAM_FORWARD(result, name, params, args, failure) \
  VP_LATE_FORWARD(VP_PAM_LIBRARY, result, name, params, args, failure)

extern "C" {

VP_PAM_FORWARD(int, pam_start,
               (const char* service, const char* user, const struct pam_conv* conversation, pam_handle_t** handle),
               (service, user, conversation, handle), PAM_SYSTEM_ERR)
VP_PAM_FORWARD(int, pam_start_confdir,
               (const char* service, const char* user, const struct pam_conv* conversation, const char* folder,
                pam_handle_t** handle),
               (service, user, conversation, folder, handle), PAM_SYSTEM_ERR)
VP_PAM_FORWARD(int, pam_end, (pam_handle_t * handle, int status), (handle, status), PAM_SYSTEM_ERR)
VP_PAM_FORWARD(int, pam_authenticate, (pam_handle_t * handle, int flags), (handle, flags), PAM_SYSTEM_ERR)
VP_PAM_FORWARD(int, pam_acct_mgmt, (pam_handle_t * handle, int flags), (handle, flags), PAM_SYSTEM_ERR)
VP_PAM_FORWARD(const char*, pam_strerror, (pam_handle_t * handle, int error), (handle, error),
               "the PAM library could not be loaded")

}  // extern "C"

#pragma GCC visibility pop
