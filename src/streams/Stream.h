// The byte-stream abstraction every reader of binary data is built on, with the two
// plain streams the program needs: a file opened for shared reading and a memory block.
#pragma once

#include "streams/Exception.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace selvaro {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;

    // Reads up to Count bytes; returns how many were delivered (0 at the end).
    virtual int32_t Read(void* Buffer, int32_t Count) = 0;
    // Writes up to Count bytes at the position; returns how many were taken (0: the stream
    // cannot be written, the default).
    virtual int32_t Write(const void* Buffer, int32_t Count) {
        (void)Buffer;
        (void)Count;
        return 0;
    }
    // Moves the position; returns the new position.
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
    virtual int64_t GetSize() = 0;

    int64_t Size() { return GetSize(); }
    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t Pos) { Seek(Pos, TSeekOrigin::soBeginning); }

    // Exact read: raises EReadError "Stream read error" when fewer bytes arrive.
    void ReadBuffer(void* Buffer, int64_t Count);
    // Reads everything from the current position to the end.
    std::vector<uint8_t> ReadAll();
    // Exact write: raises EWriteError "Stream write error" when fewer bytes are taken.
    void WriteBuffer(const void* Buffer, int64_t Count);

    template <typename T> T ReadValue() {
        T v{};
        ReadBuffer(&v, sizeof(T));
        return v;
    }
};

using TStreamPtr = std::unique_ptr<TStream>;

// A file opened for reading; other processes may read and write it meanwhile.
class TFileStream : public TStream {
public:
    // Raises EFOpenError "Cannot open file "<name>". <reason>" when the file cannot be opened.
    explicit TFileStream(const std::string& FileName);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int32_t Read(void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t GetSize() override;
    const std::string& FileName() const { return FFileName; }

private:
    std::FILE* FFile = nullptr;
    std::string FFileName;
    int64_t FPosition = 0;
    int64_t FSize = -1;
};

// A stream over bytes in memory: either its own vector or a borrowed block. Writing works on
// both (a borrowed block is copied first) and grows the stream as needed.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> Data) : FOwned(std::move(Data)) {
        FData = FOwned.data();
        FSize = static_cast<int64_t>(FOwned.size());
    }
    // Borrows the block; it must outlive the stream.
    TMemoryStream(const void* Data, size_t Size)
        : FData(static_cast<const uint8_t*>(Data)), FSize(static_cast<int64_t>(Size)) {}

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t GetSize() override { return FSize; }

    const uint8_t* Memory() const { return FData; }
    // The content as a vector (a copy).
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(FData, FData + FSize); }
    // Replaces the content with a copy of the given bytes and rewinds.
    void Assign(std::vector<uint8_t> Data);

private:
    std::vector<uint8_t> FOwned;
    const uint8_t* FData = nullptr;
    int64_t FSize = 0;
    int64_t FPosition = 0;
};

// Reads a whole file into memory; raises EFOpenError / EReadError.
std::vector<uint8_t> ReadFileBytes(const std::string& FileName);

} // namespace selvaro
