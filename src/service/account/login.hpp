#pragma once

// The password check of the sign-in form, without a request (the request's
// own view of its caller is request_context/user_auth.hpp).

#include <cstddef>
#include <string_view>

#include "records/user.hpp"
#include "service/shared/error.hpp"

namespace morvane::service {

// The longest user name or e-mail address looked up (the columns' width).
inline constexpr std::size_t kMaxLoginNameBytes = 255;

enum class LoginColumn { kUsername, kEmail };

// The user whose column equals the text, when the password gives its stored
// hash. A stored hash of the older form is rewritten in the salted form.
// Failures are counted per client address and, past the limit, refused; every
// refusal of a user or password is the translated "PasswordError" (a failed
// read: "UsernameNotExist" or "EmailNotExist"), and a wrong password and an
// unknown user take the same time.
Error CheckLogin(LoginColumn column, std::string_view text, std::string_view password, std::string_view language,
                 std::string_view address, model::User& out);

}  // namespace morvane::service
