// A small non-validating XML 1.0 parser with a plain function interface: the caller supplies a
// read function and installs handlers, the parser reports the document as events and stops at
// the first error. Text handed to handlers is UTF-8 and NUL-terminated.
//
// What it does not read: document type declarations (an error, so no entity can be declared or
// expanded), encodings other than UTF-8, ISO-8859-1 and US-ASCII (taken as ISO-8859-1), XML 1.1.
// A reference to an entity other than the five predefined ones stays in the text as written.
#pragma once

#include <cstddef>
#include <cstdint>

struct XmlParser;

// Delivers up to bytesWanted bytes; delivering 0 ends the input. A non-zero result ends the
// parse with error 2 carrying that result.
using XmlReadFunction = int (*)(char* buffer, int bytesWanted, int* bytesDelivered, void* readData);

// Handlers receive the parser's user data first. Answering 1 stops the parse (error 20).
using XmlDocumentHandler = int (*)(void* userData);
using XmlTextHandler = int (*)(void* userData, const char* text, int length);
struct XmlArray;
using XmlStartElementHandler = int (*)(void* userData, const char* namespaceUri, const char* localName,
                                       const char* qualifiedName, const XmlArray* attributes);
using XmlEndElementHandler = int (*)(void* userData, const char* namespaceUri, const char* localName,
                                     const char* qualifiedName);
using XmlProcessingInstructionHandler = int (*)(void* userData, const char* target, const char* data);
// Absent pseudo-attributes arrive as null.
using XmlDeclarationHandler = int (*)(void* userData, const char* version, const char* encoding,
                                      const char* standalone);
using XmlErrorHandler = void (*)(XmlParser* parser);

// The twenty handler slots, in their fixed order; an empty slot is skipped.
struct XmlHandlers
{
    XmlDocumentHandler startDocument;
    XmlDocumentHandler endDocument;
    XmlDocumentHandler startCdata;
    XmlDocumentHandler endCdata;
    void* unused4;
    XmlTextHandler characters;
    XmlTextHandler ignorableWhitespace;
    XmlTextHandler comment;
    void* unused8;
    XmlStartElementHandler startElement;
    XmlEndElementHandler endElement;
    XmlProcessingInstructionHandler processingInstruction;
    void* unused12;
    XmlDeclarationHandler xmlDeclaration;
    void* unused14[5];
    XmlErrorHandler error;
};

// A growable byte buffer that keeps short contents inline.
struct XmlByteBuffer
{
    std::size_t capacity;
    std::size_t growthStep;
    std::size_t length;
    bool isInline;
    char* data;
    char inlineData[128];
};

bool XmlByteBufferInit(XmlByteBuffer* buffer, std::size_t initialSize, std::size_t growthStep);
void XmlByteBufferFree(XmlByteBuffer* buffer);
bool XmlByteBufferAppend(XmlByteBuffer* buffer, char byte);
bool XmlByteBufferAppendBytes(XmlByteBuffer* buffer, const char* bytes, std::size_t count);
bool XmlByteBufferSetLength(XmlByteBuffer* buffer, std::size_t length);
bool XmlByteBufferTerminate(XmlByteBuffer* buffer); // NUL behind the length, not counted

// A growable array of fixed-size records; the count comes first.
struct XmlArray
{
    int count;
    int capacity;
    int growthStep;
    int recordSize;
    char* data;
};

// The record at index, or null when the index is negative or not below the count.
const void* XmlGetArrayItem(const XmlArray* array, int index);

// What the start-element handler finds in its attribute array.
struct XmlAttribute
{
    const char* qualifiedName;
    const char* value;
    const char* namespaceUri; // empty without a prefix or without namespace processing
    const char* localName;
    const char* prefix;
};

// A hash table of byte-string keys (Pearson hash) with byte-string values.
struct XmlHashTable;
XmlHashTable* XmlHashTableCreate(int buckets);
void XmlHashTableFree(XmlHashTable* table);
void XmlHashTableClear(XmlHashTable* table);
// Inserts the key with its value. Returns the value already stored for the key (and keeps it),
// or null when the key is new. *outOfMemory tells a failed insert apart.
const char* XmlHashTableInsert(XmlHashTable* table, const char* key, std::size_t keyLength, const char* value,
                               std::size_t valueLength, bool* outOfMemory);
const char* XmlHashTableFind(const XmlHashTable* table, const char* key, std::size_t keyLength);

enum XmlError : std::int32_t {
    XmlErrorNone = 0,
    XmlErrorOutOfMemory = 1,
    XmlErrorFatal = 2,
    XmlErrorInvalidToken = 3,
    XmlErrorInvalidName = 4,
    XmlErrorUnexpectedEndTag = 5,
    XmlErrorUndefinedEntity = 6,
    XmlErrorWhitespaceNotAllowed = 7,
    XmlErrorWhitespaceRequired = 8,
    XmlErrorTagNotClosed = 9,
    XmlErrorExpectedFound = 10,
    XmlErrorExpected = 11,
    XmlErrorOneTopLevelElement = 12,
    XmlErrorInvalidAtTopLevel = 13,
    XmlErrorUndefinedPrefix = 14,
    XmlErrorDuplicateAttribute = 15,
    XmlErrorEncoding = 16,
    XmlErrorUnsupportedEncoding = 17,
    XmlErrorInvalidDeclaration = 18,
    XmlErrorInvalidAttributeValue = 19,
    XmlErrorAborted = 20,
    XmlErrorIllegalCharacter = 21,
    XmlErrorRecursiveReference = 22,
};

enum XmlFlags : std::uint32_t {
    XmlFlagNamespaces = 0x01,
    XmlFlagKeepNamespaceDeclarations = 0x02,
    XmlFlagNoAttributeNormalisation = 0x20,
    XmlDefaultFlags = 0x45,
};

struct XmlReader;
struct XmlParseState;

struct XmlParser
{
    XmlReader* reader;
    XmlParseState* state;
    char* documentElement;
    char errorMessage[128];
    std::int32_t errorCode;
    int errorLine;
    int errorColumn;
    void* userData;
    std::uint32_t flags;
    XmlHandlers handlers;
};

// Null when memory runs out; *parser receives the result too when given.
XmlParser* XmlParserCreate(XmlParser** parser = nullptr);
void XmlParserFree(XmlParser* parser);
// Parses one whole document; true when it ends without error.
bool XmlParse(XmlParser* parser, XmlReadFunction read, void* readData, const char* encoding);
// The 1-based reading position, -1 while the parser has no input.
int XmlGetCurrentLine(const XmlParser* parser);
int XmlGetCurrentColumn(const XmlParser* parser);
