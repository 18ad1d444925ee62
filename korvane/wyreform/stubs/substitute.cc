/*
 * Expands a template in which "$0".."$9" stand for argument texts and "$$" for one dollar sign.
 * The first pass validates the template and sums the output length. The second pass resizes the
 * output once and copies template bytes and argument texts into the new tail, so inserted texts
 * are never scanned for '$'. An argument of size -1 counts as not supplied; referring to one, or
 * writing '$' before any other character, logs FATAL.
 */
#include "korvane/wyreform/stubs/substitute.h"

#include "korvane/wyreform/stubs/strutil.h"

namespace korvane {
namespace wyreform {
namespace strings {

namespace {

// The number of leading arguments that are present.
int CountSubstituteArgs(const SubstituteArg* const* args_array) {
  // args_array ends with a NULL entry, so counting stops there at the latest, or earlier at the
  // first argument of size -1.
  int count = 0;
  while (args_array[count] != NULL && args_array[count]->size() != -1) ++count;
  return count;
}

}  // namespace

string Substitute(const char* format, const SubstituteArg& arg0, const SubstituteArg& arg1,
                  const SubstituteArg& arg2, const SubstituteArg& arg3, const SubstituteArg& arg4,
                  const SubstituteArg& arg5, const SubstituteArg& arg6, const SubstituteArg& arg7,
                  const SubstituteArg& arg8, const SubstituteArg& arg9) {
  string result;
  SubstituteAndAppend(&result, format, arg0, arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8,
                      arg9);
  return result;
}

void SubstituteAndAppend(string* output, const char* format, const SubstituteArg& arg0,
                         const SubstituteArg& arg1, const SubstituteArg& arg2,
                         const SubstituteArg& arg3, const SubstituteArg& arg4,
                         const SubstituteArg& arg5, const SubstituteArg& arg6,
                         const SubstituteArg& arg7, const SubstituteArg& arg8,
                         const SubstituteArg& arg9) {
  // The trailing NULL bounds CountSubstituteArgs; indexes taken from the template only reach 0..9.
  const SubstituteArg* const args_array[] = {&arg0, &arg1, &arg2, &arg3, &arg4, &arg5,
                                             &arg6, &arg7, &arg8, &arg9, NULL};

  // First pass: the size of the result, and the template checked.
  int size = 0;
  for (int i = 0; format[i] != '\0'; i++) {
    if (format[i] == '$') {
      // Each "$n" adds the length of argument n. Example: "$0 has $1$$" with "x" and "3" sizes 1 +
      // 5 + 1 + 1 = 8.
      if (format[i + 1] >= '0' && format[i + 1] <= '9') {
        int index = format[i + 1] - '0';
        if (args_array[index]->size() == -1) {
          WYREFORM_LOG(FATAL) << "strings::Substitute format string invalid: asked for \"$"
                              << index << "\", but only " << CountSubstituteArgs(args_array)
                              << " args were given.  Full format string was: \""
                              << CEscape(format) << "\".";
          return;
        }
        size += args_array[index]->size();
        ++i;
      } else if (format[i + 1] == '$') {
        ++size;
        ++i;
      } else {
        // Any other character after '$', including the end of the template, is fatal.
        WYREFORM_LOG(FATAL) << "Invalid strings::Substitute() format string: \""
                            << CEscape(format) << "\".";
        return;
      }
    } else {
      ++size;
    }
  }

  // An empty result leaves `output` untouched.
  if (size == 0) return;

  // Second pass: fill the new tail. Argument texts are never re-scanned.
  int original_size = static_cast<int>(output->size());
  // Because the template was validated in the first pass, this pass has no error branches.
  output->resize(original_size + size);
  char* target = &(*output)[original_size];
  for (int i = 0; format[i] != '\0'; i++) {
    if (format[i] == '$') {
      if (format[i + 1] >= '0' && format[i + 1] <= '9') {
        const SubstituteArg* src = args_array[format[i + 1] - '0'];
        // The size check keeps memcpy away from the data of an empty argument.
        if (src->size() > 0) memcpy(target, src->data(), src->size());
        target += src->size();
        ++i;
      } else if (format[i + 1] == '$') {
        *target++ = '$';
        ++i;
      }
    } else {
      *target++ = format[i];
    }
  }

  // Both passes must agree on the length; "x has 3$" fills exactly the 8 bytes added.
  WYREFORM_CHECK_EQ(target - output->data(), output->size());
}

}  // namespace strings
}  // namespace wyreform
}  // namespace korvane
