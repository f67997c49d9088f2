// Any bytes as stored bookmark data: resolved to a local item or refused
// with an error.
#include "FuzzTarget.h"

#include "helpers/Bookmarks.h"
#include "platform/DomainError.h"

VP_FUZZ_TARGET(bookmarks) {
  try {
    const vp::ResolvedBookmark resolved = vp::resolveBookmarkData(input);
    vpfuzz::check(resolved.url.isLocalFile(), "a bookmark resolves to a local item", resolved.url.toString());
  } catch (const vp::DomainError&) {
  }
}
