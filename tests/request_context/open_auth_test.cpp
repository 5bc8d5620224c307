/*
 * Checks that OpenApiAuth refuses a context without open-API claims and one whose claims name
 * "ada", and accepts it once the claims are replaced by ones naming "api".
 */
#include "request_context/open_auth.hpp"

#include <gtest/gtest.h>

#include "service/fixture.hpp"

using namespace morvane::request;
using morvane::service::OpenAuthClaims;
using morvane::test::MakeRequest;

TEST(OpenApi, ClaimsCheckOfTheContext) {
  auto request = MakeRequest("/x");
  EXPECT_FALSE(OpenApiAuth(*request).Check());
  OpenAuthClaims claims;
  claims.Username = "ada";
  request->Set(kCtxOpenClaims, claims);
  EXPECT_FALSE(OpenApiAuth(*request).Check());
  claims.Username = "api";
  request->Set(kCtxOpenClaims, claims);
  EXPECT_TRUE(OpenApiAuth(*request).Check());
}
