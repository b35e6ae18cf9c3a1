#include "repository/file_io.hpp"

#include <array>

namespace pull {

result<std::string> read_to_end(platform::file& f) {
  std::string out;
  std::array<char, 16384> buffer;
  for (;;) {
    TRY_ASSIGN(std::size_t n, f.read(buffer));
    if (n == 0) return out;
    out.append(buffer.data(), n);
  }
}

result<std::string> read_file(const rooted_file_space& files, std::string_view name) {
  TRY_ASSIGN(platform::file f, files.open(name));
  result<std::string> content = read_to_end(f);
  TRY(close_after(f, status_of(content)));
  return content;
}

result<std::optional<std::string>> read_optional_file(const rooted_file_space& files, std::string_view name) {
  auto content = read_file(files, name);
  if (!content) {
    if (content.error().is(errors::not_exist)) return std::optional<std::string>();
    return fail(std::move(content).error());
  }
  return std::optional<std::string>(std::move(*content));
}

status close_after(platform::file& f, status outcome) {
  status closed = f.close();
  if (!outcome) return outcome;
  return closed;
}

status replace_file(const rooted_file_space& files, std::string_view name, std::string_view content) {
  return replace_file(files, name, [content](platform::file& f) { return f.write(content); });
}

status replace_file(const rooted_file_space& files, std::string_view name,
                    const std::function<status(platform::file&)>& write) {
  const std::size_t split = name.find_last_of("/\\");
  const std::string_view directory = split == std::string_view::npos ? "" : name.substr(0, split);
  const std::string_view base = split == std::string_view::npos ? name : name.substr(split + 1);
  TRY_ASSIGN(temporary_file temp, files.make_temporary_file(directory, std::string(base) + ".tmp", 0666));
  status written = close_after(temp.file, write(temp.file));
  if (written) written = files.rename(temp.name, name);
  if (!written) (void)files.remove(temp.name);  // cleanup: the first failure is reported
  return written;
}

}  // namespace pull
