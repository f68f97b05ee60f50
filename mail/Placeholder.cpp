// Stands in until the first source of this library exists.
