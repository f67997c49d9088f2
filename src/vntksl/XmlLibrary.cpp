// libxml2 reads the XML documents of VNTKSL_Data; nothing of the first window
// reads one, so it is opened the first time a document is read rather than
// linked. The functions below (and the xmlFree hook) are the part of its
// interface VNTKSL_Data uses; each hands its call to the library once it is
// open, or fails as libxml2 does on a document it cannot parse when the
// library cannot be opened. They are hidden (see LateLibrary.h).
#include "platform/LateLibrary.h"

#pragma GCC visibility push(hidden)
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#define VP_XML_FORWARD(result, name, params, args, failure) \
  VP_LATE_FORWARD(VP_XML_LIBRARY, result, name, params, args, failure)

namespace {

// libxml2's deallocation hook is a variable of the library's; text the
// library handed out goes back through the library's own hook.
void freeThroughLibrary(void* memory) {
  static const auto hook = static_cast<xmlFreeFunc*>(::vp::lateSymbol(VP_XML_LIBRARY, "xmlFree"));
  if (hook && *hook) (*hook)(memory);
}

}  // namespace

extern "C" {

xmlFreeFunc xmlFree = &freeThroughLibrary;

VP_XML_FORWARD(void, xmlInitParser, (), (), )
VP_XML_FORWARD(xmlParserCtxtPtr, xmlNewParserCtxt, (), (), nullptr)
VP_XML_FORWARD(void, xmlFreeParserCtxt, (xmlParserCtxtPtr context), (context), )
VP_XML_FORWARD(xmlDocPtr, xmlCtxtReadMemory,
               (xmlParserCtxtPtr context, const char* buffer, int size, const char* url, const char* encoding,
                int options),
               (context, buffer, size, url, encoding, options), nullptr)
VP_XML_FORWARD(xmlErrorPtr, xmlCtxtGetLastError, (void* context), (context), nullptr)
VP_XML_FORWARD(void, xmlFreeDoc, (xmlDocPtr document), (document), )
VP_XML_FORWARD(xmlNodePtr, xmlDocGetRootElement, (const xmlDoc* document), (document), nullptr)
VP_XML_FORWARD(xmlChar*, xmlNodeGetContent, (const xmlNode* node), (node), nullptr)

}  // extern "C"

#pragma GCC visibility pop
